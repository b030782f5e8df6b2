// Key pairs as they lie in the files of a key slot: a tag, a two-byte size and the algorithm, then the numbers.
#pragma once

#include <variant>

#include "sim/card/crypto/rsa.h"
#include "sim/card/crypto/sm2.h"

namespace sim::chip {

// Room for RSA of 4096 bits.
constexpr size_t kPublicKeyFileSize = 520;
constexpr size_t kPrivateKeyFileSize = 1284;

using KeyPair = std::variant<RsaKey, Sm2Key>;

Bytes EncodePublicKey(const KeyPair& pair);
Bytes EncodePrivateKey(const KeyPair& pair);

// These take a whole file, and refuse one without a key with 6A88.
KeyPair DecodePrivateKey(ByteView file);
ByteView TrimPublicKey(ByteView file);  // the key without the zeros that follow it

// The slot that a file belongs to; `family` is kPublicKeyFile or kPrivateKeyFile. Other files are refused with 6A82.
unsigned SlotOf(uint16_t file, uint16_t family);
// Both files must belong to the same one.
unsigned SlotOfPair(uint16_t publicFile, uint16_t privateFile);

// The key as the kind that a command needs.
template <class Key>
const Key& As(const KeyPair& pair) {
    Require(std::holds_alternative<Key>(pair), Sw::NoKey);
    return std::get<Key>(pair);
}

}  // namespace sim::chip
