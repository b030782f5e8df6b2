/*
 * Makes key pairs, signs and verifies on byte buffers, which it turns into numbers and points for
 * the scheme: SM2 on the SM2 curve, ECDSA on the others. KvEccDigestForSign reduces a message to
 * the coordLen bytes that KvEccSign and KvEccVerifyHash expect, and KvEccVerifyMessage chains it
 * with the latter. The context supplies the curve, its order and the length of each half.
 */
#include "common/crypto/ecc.h"

#include <algorithm>

#include "common/crypto/hash.h"
#include "common/crypto/signature_schemes.h"
#include "common/crypto/sm2.h"

u32 KvEccCtxGenerateKey(KvEccContext* ctx, u8* priv, u8* xy) {
    if (!ctx || !priv || !xy) return KV_E_INVALID_PARAM;
    BigNum d;
    // The public key is written before the private one, so `xy` may be filled even when the call
    // fails.
    KV_TRY(DrawKeyPair(*ctx, d, xy));
    return WriteNumber(d.get(), {priv, ctx->coordLen}) ? 0 : KV_E_BAD_DATA;
}

u32 KvEccDigestForSign(KvEccContext* ctx, bool withZ, const u8* xy, KvHashAlgId hashAlgId, const u8* msg, u32 len,
                       u8* digest) {
    if (!ctx || !msg || len == 0 || !digest) return KV_E_INVALID_PARAM;
    if (ctx->curveId == KV_CURVE_SM2 && hashAlgId == KV_HASH_SM3 && withZ) {
        return xy ? KvSm2HashWithZ(xy, xy + kSm2Size, {msg, len}, digest) : KV_E_INVALID_PARAM;
    }

    std::array<u8, kMaxDigestSize> hash;
    const u32 hashLen = KvHashData(hashAlgId, msg, len, hash.data());
    if (hashLen == 0) return KV_E_INVALID_PARAM;
    // The shift keeps the leftmost bits. SHA-512 on P-256 drops 512 - 256 = 256 bits, while
    // SHA-256 on P-521 is shorter than the order and drops none. The result is not reduced, so it
    // may still be n or more.
    const int excessBits = std::max(0, static_cast<int>(8 * hashLen) - BN_num_bits(ctx->order));
    const BigNum e = PublicNumber({hash.data(), hashLen});
    return e && BN_rshift(e.get(), e.get(), excessBits) && WriteNumber(e.get(), {digest, ctx->coordLen})
               ? 0
               : KV_E_NO_MEMORY;
}

u32 KvEccSign(KvEccContext* ctx, const u8* priv, const u8* digest, u8* sig) {
    if (!ctx || !priv || !digest || !sig) return KV_E_INVALID_PARAM;
    const u32 half = ctx->coordLen;
    const BigNum d = LoadScalar(*ctx, priv);
    // Reads coordLen bytes, not the hash's own length: on P-521 a 32-byte hash must arrive as the
    // 66 bytes that KvEccDigestForSign writes.
    const BigNum e = PublicNumber({digest, half});
    if (!d || !e) return KV_E_BAD_DATA;

    SignaturePair pair;
    KV_TRY((ctx->curveId == KV_CURVE_SM2 ? Sm2Sign : EcdsaSign)(*ctx, d.get(), e.get(), pair));
    return WriteNumber(pair.r.get(), {sig, half}) && WriteNumber(pair.s.get(), {sig + half, half}) ? 0 : KV_E_BAD_DATA;
}

u32 KvEccVerifyHash(KvEccContext* ctx, const u8* xy, const u8* digest, const u8* sig) {
    if (!ctx || !xy || !digest || !sig) return KV_E_INVALID_PARAM;
    const EcPoint key = KvEcPointFromXY(*ctx, xy);
    if (!key) return KV_E_INVALID_PARAM;
    const u32 half = ctx->coordLen;
    const BigNum e = PublicNumber({digest, half});
    const SignaturePair pair = {PublicNumber({sig, half}), PublicNumber({sig + half, half})};
    if (!e || !pair.r || !pair.s) return KV_E_NO_MEMORY;

    const auto verify = ctx->curveId == KV_CURVE_SM2 ? Sm2Verify : EcdsaVerify;
    const bool valid =
        IsScalar(*ctx, pair.r.get()) && IsScalar(*ctx, pair.s.get()) && verify(*ctx, key.get(), e.get(), pair);
    return valid ? 0 : KV_E_VERIFY_FAILED;
}

u32 KvEccVerifyMessage(KvEccContext* ctx, const u8* xy, KvHashAlgId hashAlgId, const u8* msg, u32 len, const u8* sig) {
    std::array<u8, kMaxEccCoordSize> digest;
    // `withZ` matters only for SM2 with SM3 and is ignored elsewhere. This call refuses a NULL
    // context or message; a NULL signature is caught by the next.
    KV_TRY(KvEccDigestForSign(ctx, /*withZ=*/true, xy, hashAlgId, msg, len, digest.data()));
    return KvEccVerifyHash(ctx, xy, digest.data(), sig);
}

KvEccPair KvJoinXY(const u8* x, const u8* y, u32 coordLen) {
    KvEccPair xy{};
    // The inner copy runs first and returns the position after X, where Y then starts: offset 32
    // for 32-byte coordinates, not the middle of the array. The rest stays zero.
    std::copy_n(y, coordLen, std::copy_n(x, coordLen, MutableByteSpan(xy).first(2 * coordLen).begin()));
    return xy;
}

void KvSplitXY(const u8* xy, u32 coordLen, u8* x, u8* y) {
    std::copy_n(xy, coordLen, x);
    std::copy_n(xy + coordLen, coordLen, y);
}
