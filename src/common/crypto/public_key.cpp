/*
 * Chooses the RSA, SM2 or curve routine by the key type of a record, after checking that the
 * lengths fit that type. KvPkVerifyMessage hands ECC keys and the message to the curve code; for
 * other keys it hashes the message here and goes on through KvPkVerifyDigest.
 */
#include "common/crypto/public_key.h"

#include <algorithm>

#include "common/crypto/ecc.h"
#include "common/crypto/hash.h"
#include "common/crypto/rsa.h"
#include "common/crypto/sm2.h"
#include "common/output.h"

namespace {

bool IsEcc(const KvKeyRecord& key) {
    return (key.keyType & KV_KEY_ECC_BIT) != 0;
}

u32 EncryptRsa(const KvKeyRecord& key, ByteSpan in, u8* out, u32* outLen) {
    if (in.size() != key.keyLen) return KV_E_INVALID_PARAM;
    KV_TRY(KvClaimOutput(key.keyLen, out, outLen));
    // With a NULL `out` this succeeds without encrypting, after the claim above has dealt with
    // *outLen.
    return out ? KvRsaPublicRaw(key.keyLen, key.rsa.n, key.rsa.e, key.rsa.eLen, in.data(), out) : 0;
}

// The caller passes no digest length, so it comes from the id: 36 for KV_HASH_MD5_SHA1, for
// example.
u32 VerifyRsa(const KvKeyRecord& key, KvHashAlgId hashAlgId, const u8* digest, ByteSpan sig) {
    u32 digestLen = 0;
    KV_TRY(KvHashGetSizesById(hashAlgId, nullptr, nullptr, &digestLen));
    return KvRsaVerifyRaw(key.keyLen, key.rsa.n, key.rsa.e, key.rsa.eLen, hashAlgId, digest, digestLen, sig.data(),
                          Size32(sig));
}

u32 VerifySm2(const KvKeyRecord& key, KvHashAlgId hashAlgId, const u8* digest, ByteSpan sig) {
    // The exact length is checked first, because the signature is split at kSm2Size into its two
    // numbers.
    if (sig.size() != kSm2SignatureSize || hashAlgId != KV_HASH_SM3) return KV_E_INVALID_PARAM;
    return KvSm2VerifyHash(key.sm2.x, key.sm2.y, digest, sig.data(), &sig[kSm2Size]);
}

// Opens the curve of an ECC record, once the lengths of the record and of the signature agree with it.
u32 OpenCurveOf(const KvKeyRecord& key, u32 sigLen, KvEccCtxPtr& ctx) {
    // A signature is two numbers of the coordinate's length: 64 bytes for a 32-byte coordinate.
    if (key.keyLen != KvEccGetCoordBytes(key.keyType) || sigLen != 2 * key.keyLen) return KV_E_INVALID_PARAM;
    return KvEccOpenCurve(key.keyType, Out(ctx));
}

// Call after OpenCurveOf, which has checked keyLen against the curve. The callers use the pair as
// a temporary, which lives until the verifying call returns.
KvEccPair PointOf(const KvKeyRecord& key) {
    return KvJoinXY(key.ecc.x, key.ecc.y, key.keyLen);
}

// `digest` needs kMaxDigestSize bytes. False covers an id that cannot be hashed, such as
// KV_HASH_RAW, as well as a failed hash.
bool HashMessage(const KvKeyRecord& key, bool withZ, KvHashAlgId hashAlgId, const u8* msg, u32 len, u8* digest) {
    switch (hashAlgId) {
        // Z goes in only for an SM2 key; with another key SM3 hashes the message alone.
        case KV_HASH_SM3: return KvSm2HashMessage(withZ && key.keyType == KV_KEY_SM2, &key, msg, len, digest) != 0;
        case KV_HASH_MD5_SHA1:
            // This id has no engine of its own, so the MD5 digest is put at 0 to 15 and the SHA-1
            // digest at 16 to 35.
            return KvHashData(KV_HASH_MD5, msg, len, digest) != 0 &&
                   KvHashData(KV_HASH_SHA1, msg, len, digest + kMd5DigestSize) != 0;
        default: return KvHashData(hashAlgId, msg, len, digest) != 0;
    }
}

}  // namespace

u32 KvPkEncrypt(const KvKeyRecord* pub, const u8* in, u32 inLen, u8* out, u32* outLen) {
    if (!pub || !in || !outLen) return KV_E_INVALID_PARAM;
    if (pub->keyType == KV_KEY_RSA) return EncryptRsa(*pub, {in, inLen}, out, outLen);
    if (pub->keyType != KV_KEY_SM2) return KV_E_NOT_SUPPORTED;
    if (pub->keyLen != kSm2Size) return KV_E_INVALID_PARAM;
    return KvSm2EncryptC1C3C2(pub->sm2.x, pub->sm2.y, in, inLen, out, outLen);
}

u32 KvPkVerifyDigest(const KvKeyRecord* pub, KvHashAlgId hashAlgId, const u8* digest, const u8* sig, u32 sigLen) {
    if (!pub || !digest || !sig || sigLen == 0) return KV_E_INVALID_PARAM;
    if (pub->keyType == KV_KEY_RSA) return VerifyRsa(*pub, hashAlgId, digest, {sig, sigLen});
    if (pub->keyType == KV_KEY_SM2) return VerifySm2(*pub, hashAlgId, digest, {sig, sigLen});
    if (!IsEcc(*pub)) return KV_E_NOT_SUPPORTED;

    KvEccCtxPtr ctx;
    // Checks the lengths before PointOf reads keyLen bytes of each coordinate.
    KV_TRY(OpenCurveOf(*pub, sigLen, ctx));
    return KvEccVerifyHash(ctx.get(), PointOf(*pub).data(), digest, sig);
}

u32 KvPkVerifyMessage(const KvKeyRecord* pub, bool withZ, KvHashAlgId hashAlgId, const u8* msg, u32 len, const u8* sig,
                      u32 sigLen) {
    if (!pub || !msg || len == 0) return KV_E_INVALID_PARAM;
    // Here the curve code does the hashing, and `withZ` has no effect.
    if (IsEcc(*pub)) {
        KvEccCtxPtr ctx;
        KV_TRY(OpenCurveOf(*pub, sigLen, ctx));
        return KvEccVerifyMessage(ctx.get(), PointOf(*pub).data(), hashAlgId, msg, len, sig);
    }

    std::array<u8, kMaxDigestSize> digest;
    if (!HashMessage(*pub, withZ, hashAlgId, msg, len, digest.data())) return KV_E_INVALID_PARAM;
    // Checks the signature's pointer and length, and refuses key types that cannot verify.
    return KvPkVerifyDigest(pub, hashAlgId, digest.data(), sig, sigLen);
}
