/*
 * Turns key pairs into the bytes of key files and back, and maps file numbers to slots. Writers
 * and readers build the four-byte header with the same helpers, so a reader recognises a key by
 * comparing whole headers. A file may be longer than its key; the header then decides how many
 * bytes count.
 */
#include "sim/card/key_files.h"

#include "sim/card/card.h"
#include "sim/card/wire.h"

namespace sim::chip {
namespace {

constexpr uint8_t kRsaPublicTag = 0x02;
constexpr uint8_t kRsaPrivateTag = 0x85;
constexpr uint8_t kSm2PublicTag = 0x00;
constexpr uint8_t kSm2PrivateTag = 0x80;
constexpr size_t kHeaderSize = 4;

// The size counts bytes here but bits in `Sm2Header`. A private key with a 256-byte modulus gets
// 85 01 00 00.
Bytes RsaHeader(uint8_t tag, size_t modulusSize) {
    return Join({Bytes{tag}, BigEndian(modulusSize, 2), Bytes{0}});
}

Bytes Sm2Header(uint8_t tag) {
    return Join({Bytes{tag}, BigEndian(kSm2Size * 8, 2), Bytes{1}});
}

// A zeroed file matches none of the sizes and is refused. It does not pass for an SM2 public key
// either: that tag is also 0, but its last header byte is 1.
size_t ModulusSize(ByteView header, uint8_t tag) {
    for (const size_t size : {128U, 256U, 512U}) {
        if (Equal(header, RsaHeader(tag, size))) return size;
    }
    throw Refusal{Sw::NoKey};
}

}  // namespace

Bytes EncodePublicKey(const KeyPair& pair) {
    if (const auto* rsa = std::get_if<RsaKey>(&pair)) {
        return Join({RsaHeader(kRsaPublicTag, rsa->Size()), rsa->Modulus(), rsa->Exponent()});
    }
    return Join({Sm2Header(kSm2PublicTag), As<Sm2Key>(pair).Point()});
}

Bytes EncodePrivateKey(const KeyPair& pair) {
    if (const auto* rsa = std::get_if<RsaKey>(&pair)) {
        return Join({RsaHeader(kRsaPrivateTag, rsa->Size()), rsa->CrtParts()});
    }
    return Join({Sm2Header(kSm2PrivateTag), As<Sm2Key>(pair).Scalar()});
}

KeyPair DecodePrivateKey(ByteView file) {
    Reader reader(file);
    const ByteView header = reader.Take(kHeaderSize);
    if (Equal(header, Sm2Header(kSm2PrivateTag))) return Sm2Key(reader.Take(kSm2Size));
    // Each CRT part is half as long as the modulus, so a 256-byte modulus means 128 bytes a part.
    return RsaKey::FromCrtParts(reader.Take(ModulusSize(header, kRsaPrivateTag) / 2 * RsaKey::kCrtPartCount));
}

ByteView TrimPublicKey(ByteView file) {
    const ByteView header = file.first(kHeaderSize);
    const bool sm2 = Equal(header, Sm2Header(kSm2PublicTag));
    return file.first(kHeaderSize + (sm2 ? kSm2PointSize : ModulusSize(header, kRsaPublicTag) + RsaKey::kExponentSize));
}

unsigned SlotOf(uint16_t file, uint16_t family) {
    // A file number below `family` wraps round to a huge unsigned value, so the one comparison
    // refuses numbers on both sides of the range.
    const unsigned slot = unsigned{file} - family;
    Require(slot < kKeySlots, Sw::NoSuchFile);
    return slot;
}

unsigned SlotOfPair(uint16_t publicFile, uint16_t privateFile) {
    const unsigned slot = SlotOf(publicFile, kPublicKeyFile);
    // Two valid files of different slots get 6A80, the default of `Require`; a file outside its
    // family already got 6A82 from `SlotOf`.
    Require(slot == SlotOf(privateFile, kPrivateKeyFile));
    return slot;
}

}  // namespace sim::chip
