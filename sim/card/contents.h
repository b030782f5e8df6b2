// What the card keeps without power.
#pragma once

#include <array>
#include <map>

#include "sim/card/card.h"

namespace sim::chip {

constexpr size_t kSecretSize = 16;  // of every credential
constexpr size_t kProtectKeyInfoSize = 24;

struct Credential {
    Bytes key;
    uint8_t triesLeft = kPinTries;
};

struct Contents {
    // As the factory delivers it.
    static Contents Fresh(const CardOptions& options);
    static std::optional<Contents> Load(ByteView saved);
    Bytes Save() const;

    // Erases every file and key, makes an empty file system and restores the user's and the administrator's PIN.
    void Initialise();
    // Gives the user another PIN, and says so in the file system.
    void SetUserKey(Bytes key);

    Bytes& File(uint16_t id);  // refused with 6A82
    Credential& Of(Pin pin) { return credentials.at(static_cast<size_t>(pin) - 1); }
    Bytes ChipSerial() const;
    std::string TokenSerial() const;
    // The form in which the card holds the user's and the administrator's PIN.
    Bytes PinKey(std::string_view pin) const;
    Bytes InitialKey(Pin pin) const;

    uint32_t serial = 0;
    std::map<uint16_t, Bytes> files;
    std::array<Credential, 4> credentials;
    std::array<uint8_t, kKeySlots> signModes{};
    uint8_t charSet = 0;
    uint8_t language = 1;
    uint8_t fontSize = 16;
    uint8_t deviceSetting = 1;
    uint16_t signTimeout = 300;  // seconds
    Bytes protectKey;
    Bytes protectKeyInfo = Bytes(kProtectKeyInfoSize);
};

}  // namespace sim::chip
