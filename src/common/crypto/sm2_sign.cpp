// SM2 keys, signatures and the Z value.
#include "common/crypto/curve.h"
#include "common/crypto/hash.h"
#include "common/crypto/sm2.h"
#include "common/endian.h"

namespace {

// The id's length in bits must fit 16 bits.
constexpr size_t kUserIdLimit = 8191;

// a || b || xG || yG
using CurveParameters = std::array<u8, 4 * kSm2Size>;

bool GetCurveParameters(const KvEccContext& ctx, CurveParameters& out) {
    const BigNum a = PublicNumber();
    const BigNum b = PublicNumber();
    return a && b && EC_GROUP_get_curve(ctx.group, nullptr, a.get(), b.get(), ctx.numbers.get()) &&
           WriteNumber(a.get(), {out.data(), kSm2Size}) && WriteNumber(b.get(), {&out[kSm2Size], kSm2Size}) &&
           KvEcPointToXY(ctx, EC_GROUP_get0_generator(ctx.group), &out[2 * kSm2Size]);
}

void HashPieces(std::initializer_list<ByteSpan> pieces, u8* out) {
    KvSm3Context hash;
    KvSm3Init(&hash);
    for (const ByteSpan piece : pieces) KvSm3Update(&hash, piece.data(), Size32(piece));
    KvSm3Final(&hash, out);
}

}  // namespace

u32 KvSm2GenerateKey(u8 priv[kSm2Size], u8 x[kSm2Size], u8 y[kSm2Size]) {
    if (!priv || !x || !y) return KV_E_INVALID_PARAM;
    KvEccCtxPtr ctx;
    KV_TRY(KvEccOpenCurve(KV_CURVE_SM2, Out(ctx)));
    KvEccPair xy;
    KV_TRY(KvEccCtxGenerateKey(ctx.get(), priv, xy.data()));
    KvSplitXY(xy.data(), kSm2Size, x, y);
    return 0;
}

u32 KvSm2SignHash(const u8 priv[kSm2Size], const u8 e[kSm2Size], u8 r[kSm2Size], u8 s[kSm2Size]) {
    if (!r || !s) return KV_E_INVALID_PARAM;
    KvEccCtxPtr ctx;
    KV_TRY(KvEccOpenCurve(KV_CURVE_SM2, Out(ctx)));
    KvEccPair sig;
    KV_TRY(KvEccSign(ctx.get(), priv, e, sig.data()));
    KvSplitXY(sig.data(), kSm2Size, r, s);
    return 0;
}

u32 KvSm2VerifyHash(const u8 x[kSm2Size], const u8 y[kSm2Size], const u8 e[kSm2Size], const u8 r[kSm2Size],
                    const u8 s[kSm2Size]) {
    if (!x || !y || !r || !s) return KV_E_INVALID_PARAM;
    KvEccCtxPtr ctx;
    KV_TRY(KvEccOpenCurve(KV_CURVE_SM2, Out(ctx)));
    return KvEccVerifyHash(ctx.get(), KvJoinXY(x, y, kSm2Size).data(), e, KvJoinXY(r, s, kSm2Size).data());
}

u32 KvSm2ZDigest(ByteSpan userId, const u8 x[kSm2Size], const u8 y[kSm2Size], u8 z[kSm3DigestSize]) {
    if (!x || !y || !z) return KV_E_INVALID_PARAM;
    if (userId.empty()) userId = TextBytes(kSm2DefaultUserId);
    KvEccCtxPtr ctx;
    KV_TRY(KvEccOpenCurve(KV_CURVE_SM2, Out(ctx)));
    CurveParameters parameters;
    if (userId.size() > kUserIdLimit || !KvEcPointFromXY(*ctx, x, y) || !GetCurveParameters(*ctx, parameters)) {
        return KV_E_BAD_DATA;
    }

    std::array<u8, sizeof(u16)> idBits;
    StoreBe<u16>(idBits.data(), static_cast<u16>(8 * userId.size()));
    HashPieces({idBits, userId, parameters, {x, kSm2Size}, {y, kSm2Size}}, z);
    return 0;
}

u32 KvSm2ComputeZ(const char* userId, const u8 x[kSm2Size], const u8 y[kSm2Size], u8 z[kSm3DigestSize]) {
    return KvSm2ZDigest(userId ? TextBytes(userId) : ByteSpan(), x, y, z);
}

u32 KvSm2HashWithZ(const u8 x[kSm2Size], const u8 y[kSm2Size], ByteSpan msg, u8 out[kSm3DigestSize]) {
    std::array<u8, kSm3DigestSize> z;
    KV_TRY(KvSm2ComputeZ(nullptr, x, y, z.data()));
    HashPieces({z, msg}, out);
    return 0;
}

u32 KvSm2HashMessage(bool withZ, const KvKeyRecord* pub, const u8* msg, u32 len, u8 out[kSm3DigestSize]) {
    if (!withZ) return KvHashData(KV_HASH_SM3, msg, len, out);
    if (!pub || pub->keyType != KV_KEY_SM2 || pub->keyLen != kSm2Size || !msg || len == 0 || !out) return 0;
    return KvSm2HashWithZ(pub->sm2.x, pub->sm2.y, {msg, len}, out) == 0 ? kSm3DigestSize : 0;
}
