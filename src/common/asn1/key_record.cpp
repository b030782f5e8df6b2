#include "common/asn1/key_record.h"

#include <algorithm>

#include "common/asn1/der.h"
#include "common/crypto/ecc.h"
#include "common/output.h"
#include "common/secret.h"

static_assert(sizeof(KvKeyRecord) == 2828 && sizeof(KvRsaBlob) == 2820);
static_assert(offsetof(KvKeyRecord, rsa.e) == 12 && offsetof(KvKeyRecord, rsa.n) == 524 &&
              offsetof(KvKeyRecord, rsa.d) == 1036 && offsetof(KvKeyRecord, rsa.p) == 1548 &&
              offsetof(KvKeyRecord, rsa.qInv) == 2572);
static_assert(offsetof(KvKeyRecord, sm2.x) == 8 && offsetof(KvKeyRecord, sm2.y) == 40 &&
              offsetof(KvKeyRecord, sm2.d) == 72 && offsetof(KvKeyRecord, ecc.y) == 264);

namespace {

u32 ParseRsaKey(ByteSpan der, KvKeyRecord& key) {
    KvDerIntegerPair pair{};
    KV_TRY(KvDerReadIntegerPair(der, pair));
    const ByteSpan n = pair.first;
    const ByteSpan e = pair.second;
    if (n.empty() || e.empty() || n.size() > KV_RSA_MAX_BYTES || e.size() > KV_RSA_MAX_BYTES) return KV_E_BAD_DATA;
    key.keyLen = Size32(n);
    key.rsa.eLen = Size32(e);
    std::ranges::copy(n, key.rsa.n);
    std::ranges::copy(e, key.rsa.e);
    return 0;
}

u32 ParsePoint(ByteSpan point, KvCurveId curveId, KvKeyRecord& key) {
    const u32 coordLen = KvEccGetCoordBytes(curveId);
    if (coordLen == 0 || point.size() != 1 + 2 * coordLen || point[0] != kUncompressedPoint) return KV_E_BAD_DATA;
    const bool sm2 = curveId == KV_CURVE_SM2;
    key.keyLen = coordLen;
    KvSplitXY(&point[1], coordLen, sm2 ? key.sm2.x : key.ecc.x, sm2 ? key.sm2.y : key.ecc.y);
    return 0;
}

// Returns the length, or 0 when the record's own lengths are impossible.
u32 EncodeRsaKey(const KvKeyRecord& key, u8* out) {
    const KvRsaBlob& rsa = key.rsa;
    const u32 half = key.keyLen / 2;
    if (half == 0 || key.keyLen > KV_RSA_MAX_BYTES || rsa.eLen == 0 || rsa.eLen > KV_RSA_MAX_BYTES) return 0;
    constexpr u8 kVersion[] = {0};
    const ByteSpan integers[] = {
        kVersion,      {rsa.n, key.keyLen}, {rsa.e, rsa.eLen}, {rsa.d, key.keyLen}, {rsa.p, half},
        {rsa.q, half}, {rsa.dP, half},      {rsa.dQ, half},    {rsa.qInv, half},
    };
    u32 length = 0;
    for (const ByteSpan integer : integers) {
        length += KvDerEncodeTlv(kDerInteger, integer.data(), Size32(integer), out + length);
    }
    return KvDerEncodeTlv(kDerSequence, out, length, out);
}

}  // namespace

u32 KvParsePublicKey(const u8* der, u32 len, u32 keyType, KvKeyRecord* out) {
    if (!der || len == 0 || !out) return KV_E_INVALID_PARAM;
    *out = {};
    KV_TRY(keyType == KV_KEY_RSA ? ParseRsaKey({der, len}, *out) : ParsePoint({der, len}, keyType, *out));
    out->keyType = keyType;
    return 0;
}

u32 KvKeyRecordToDer(const KvKeyRecord* key, u8* out, u32* outLen) {
    constexpr u32 kRsaElements = 10;
    if (!key || !outLen) return KV_E_INVALID_PARAM;
    if (key->keyType != KV_KEY_RSA && key->keyType != KV_KEY_SM2) return KV_E_NOT_SUPPORTED;

    SecretArray<sizeof(KvRsaBlob) + kRsaElements * kDerMaxOverhead> work;
    const u32 length = key->keyType == KV_KEY_RSA ? EncodeRsaKey(*key, work.data())
                                                  : KvDerEncodeTlv(kDerInteger, key->sm2.d, KV_SM2_BYTES, work.data());
    return length == 0 ? KV_E_INVALID_PARAM : KvGetBytesOut({work.data(), length}, out, outLen);
}
