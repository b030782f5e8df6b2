// All that a command works on.
#pragma once

#include <set>

#include "sim/card/contents.h"
#include "sim/card/crypto/rsa_stock.h"
#include "sim/card/key_files.h"
#include "sim/card/secure_channel.h"

namespace sim::chip {

struct CipherOperation {
    Cipher cipher;
    uint8_t mode;
    Bytes key;
    Bytes chain;  // the IV of the next block
    bool ending = false;
};

struct HashOperation {
    const EVP_MD* hash;
    Bytes state;
    Bytes data;
};

struct DisplaySigning {
    KeyPair key;
    const EVP_MD* hash;
    Bytes state;  // empty if the card hashes the whole message
    uint32_t hashed = 0;
    size_t displayOffset = 0;
    Bytes data;
};

struct Sm2Decryption {
    Sm2Key key;
    Bytes sharedPoint;
    Bytes ciphertext;
};

// What is lost with the power.
struct Memory {
    SessionTable sessions;
    std::set<Pin> verified;
    Bytes challenge;
    uint16_t selectedFile = 0;
    std::optional<KeyPair> temporaryPair;
    std::optional<CipherOperation> cipher;
    std::optional<HashOperation> hash;
    std::optional<DisplaySigning> signing;
    Bytes signature;  // waiting to be fetched
    std::optional<Sm2Decryption> decryption;
    std::vector<Bytes> importPieces;
    std::optional<Sm2Party> sponsor;
    Bytes agreedKey;
    bool exportingPublicKeys = false;
};

struct State {
    explicit State(CardOptions cardOptions) : options(std::move(cardOptions)), contents(Contents::Fresh(options)) {}

    // Whatever makes, uses, writes or releases a private key needs the verified user PIN: 6982 without it.
    void RequireUser() const;
    KeyPair UsePrivateKey(uint16_t file);
    ByteView PublicKey(uint16_t file);
    // `signModes` 0 stands for all that this key can do.
    void StorePair(unsigned slot, const KeyPair& pair, uint8_t signModes);
    uint8_t SignModes(unsigned slot) const;

    const Sm2Identity& OwnSm2();
    const RsaIdentity& OwnRsa();
    void ForgetIdentity();

    CardOptions options;
    Contents contents;
    Memory memory;
    RsaStock stock;

private:
    std::optional<Sm2Identity> sm2Identity_;
    std::optional<RsaIdentity> rsaIdentity_;
};

// Ends an operation under way and hands over what it had gathered. Refused with 6985 if there is none.
template <class Operation>
Operation Finish(std::optional<Operation>& operation) {
    if (!operation) throw Refusal{Sw::OutOfOrder};
    Operation finished = std::move(*operation);
    operation.reset();
    return finished;
}

}  // namespace sim::chip
