#include "token/card/key_file.h"

#include <algorithm>

#include "common/crypto/rsa.h"

namespace {

// A file starts with its kind, a length (RSA: of the modulus, in bytes; SM2: in bits) and its algorithm.
constexpr u8 kRsaPublic = 0x02;
constexpr u8 kRsaPrivate = 0x85;
constexpr u8 kSm2Public = 0x00;
constexpr u8 kSm2Private = 0x80;
constexpr u8 kAlgRsa = 0;
constexpr u8 kAlgSm2 = 1;
constexpr u32 kSm2Bits = 256;

constexpr u32 kExponentLen = 4;
constexpr u32 kHeaderLen = 4;
constexpr u32 kMaxFileLen = kHeaderLen + 5 * KV_RSA_MAX_BYTES / 2;

using Header = std::array<u8, kHeaderLen>;

Header HeaderOf(const KvKeyRecord& key, u8 rsaKind, u8 sm2Kind) {
    const bool rsa = key.keyType == KV_KEY_RSA;
    Header header{};
    ByteWriter(header).U8(rsa ? rsaKind : sm2Kind).U16Be(rsa ? key.keyLen : kSm2Bits).U8(rsa ? kAlgRsa : kAlgSm2);
    return header;
}

// In the order of the file.
template <class Blob>
auto CrtParts(Blob& rsa) {
    return std::array{rsa.p, rsa.q, rsa.dP, rsa.dQ, rsa.qInv};
}

ByteSpan WithoutLeadingZeros(ByteSpan number) {
    while (!number.empty() && number[0] == 0) number = number.subspan(1);
    return number;
}

}  // namespace

bool IsCardKey(const KvKeyRecord& key) {
    if (key.keyType == KV_KEY_SM2) return key.keyLen == KV_SM2_BYTES;
    return key.keyType == KV_KEY_RSA && KvRsaIsModulusLength(key.keyLen) && key.rsa.eLen <= sizeof(key.rsa.e);
}

u32 ReadPublicKeyFile(ByteReader& file, KvKeyRecord* key) {
    std::ranges::fill(MutableBytesOf(*key), u8{0});
    const auto header = file.Read<Header>();
    const bool rsa = header[0] == kRsaPublic;
    key->keyType = rsa ? KV_KEY_RSA : KV_KEY_SM2;
    key->keyLen = rsa ? LoadBe<u16>(&header[1]) : KV_SM2_BYTES;
    if (!IsCardKey(*key) || header != HeaderOf(*key, kRsaPublic, kSm2Public)) return COS_E_BAD_ANSWER;

    if (rsa) {
        key->rsa.eLen = kExponentLen;
        file.Read({key->rsa.n, key->keyLen});
        file.Read({key->rsa.e, kExponentLen});
    } else {
        file.Read(key->sm2.x);
        file.Read(key->sm2.y);
    }
    return file.Ok() ? 0 : COS_E_BAD_ANSWER;
}

u32 ReadPrivateKeyFile(ByteReader& file, KvKeyRecord* key) {
    if (file.Read<Header>() != HeaderOf(*key, kRsaPrivate, kSm2Private)) return COS_E_BAD_ANSWER;
    if (key->keyType == KV_KEY_RSA) {
        for (u8* part : CrtParts(key->rsa)) file.Read({part, key->keyLen / 2});
    } else {
        file.Read(key->sm2.d);
    }
    return file.Ok() ? 0 : COS_E_BAD_ANSWER;
}

u32 MakePublicKeyFile(const KvKeyRecord& key, SecretBytes* file) {
    if (!IsCardKey(key)) return SLOT_E_INVALID_PARAM;
    file->resize(kMaxFileLen);
    ByteWriter writer(*file);
    writer.Put(HeaderOf(key, kRsaPublic, kSm2Public));
    if (key.keyType == KV_KEY_RSA) {
        const ByteSpan exponent = WithoutLeadingZeros({key.rsa.e, key.rsa.eLen});
        if (exponent.empty() || exponent.size() > kExponentLen) return SLOT_E_INVALID_PARAM;
        writer.Put({key.rsa.n, key.keyLen}).Fill(0, kExponentLen - exponent.size()).Put(exponent);
    } else {
        writer.Put(key.sm2.x).Put(key.sm2.y);
    }
    file->resize(writer.Size());
    return 0;
}

u32 MakePrivateKeyFile(const KvKeyRecord& key, SecretBytes* file) {
    if (!IsCardKey(key)) return SLOT_E_INVALID_PARAM;
    file->resize(kMaxFileLen);
    ByteWriter writer(*file);
    writer.Put(HeaderOf(key, kRsaPrivate, kSm2Private));
    if (key.keyType == KV_KEY_RSA) {
        for (const u8* part : CrtParts(key.rsa)) writer.Put({part, key.keyLen / 2});
    } else {
        writer.Put(key.sm2.d);
    }
    file->resize(writer.Size());
    return 0;
}
