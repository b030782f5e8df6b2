// What kind of key a sim::Card is. The defaults are a factory-fresh key with a screen and no peculiar ways.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class Button {
    Approve,
    Refuse,
    Timeout,  // the key gives up at once, as if its time had passed
    None,     // nobody answers until Card::Press
};

enum class Sm2Order { C1C3C2, C1C2C3 };

struct CardOptions {
    uint16_t cosVersion = 0x0205;  // up to 0x0202 the RSA secure channel, above it the SM2 one
    uint16_t vendorId = 0x5B2F;
    uint16_t productId = 0xD072;
    uint32_t serial = 1;  // gives the chip serial and the token serial; keys plugged in together must differ
    bool formatted = true;
    std::string userPin;         // not empty: the user PIN has been changed to this
    bool foreignIssuer = false;  // certified by a root that the library does not know

    // The screen and its buttons.
    bool screen = true;
    Button button = Button::Approve;
    std::vector<uint16_t> pollStatuses;  // what the first polls of each wait answer, such as 90F0, 90B3 or 9088
    bool pollStatusesForEver = false;    // the last of them then answers every later poll, a fault of no real key
    bool confirmPinChange = false;       // 9082, and 908D for an unblock
    bool confirmPinVerify = false;       // 909x, for the user and the administrator
    bool confirmKeyGeneration = false;   // 908B
    bool confirmKeyRelease = false;      // 9083
    bool confirmInitialisation = false;  // 9085
    bool initAsksAsErase = false;        // 9083 in place of 9085, as for erasing a key
    bool confirmSettings = false;        // 908E device setting, 9087 signing time-out, 9082 protect key

    // How commands and answers travel.
    uint16_t maxResponse = 1024;  // the longest READ BINARY
    uint16_t maxCommand = 1024;   // the longest piece of UPDATE BINARY, cipher, hash or SM2 decryption data
    size_t answerPiece = 0;       // not 0: longer answers come in pieces of at most this size, with 61xx
    bool pendingResults = false;  // an answer with data is announced with 6AA6 and must be fetched
    bool envelope = false;        // extended commands are taken only inside ENVELOPE commands

    // The card operating system's dialect.
    Sm2Order sm2Order = Sm2Order::C1C3C2;
    bool keyOptionWord = true;    // generation takes the sign modes, and every key slot serves both key specs
    bool shortChipInfo = false;   // the long chip-information request gets 6A80
    bool fetchSignature = false;  // signing a digest answers nothing; 80 38 03 fetches the signature
};

}  // namespace sim
