/*
 * Prepares the libcrypto group of each supported curve once and lends it to the contexts opened on
 * that curve. KvEcCurvesInit must come before KvEccOpenCurve, and KvEcCurvesFree after the last
 * context is gone, because contexts borrow group and order without owning them. On top of a
 * context, the helpers turn big-endian coordinates into points and back, check scalars against the
 * order and multiply. DrawKeyPair hands its random scalar to MultiplySecret, which writes the
 * product through KvEcPointToXY.
 */
#include "common/crypto/curve.h"

#include <algorithm>
#include <new>

#include <openssl/obj_mac.h>

#include "common/byte_cursor.h"

namespace {

struct Curve {
    KvCurveId id;
    int nid;
    // Bytes of one scalar or coordinate in the interface; the 521 bits of P-521 round up to 66.
    u32 coordLen;
};

constexpr Curve kCurves[] = {
    {KV_CURVE_SM2, NID_sm2, 32},
    {KV_CURVE_P192, NID_X9_62_prime192v1, 24},
    {KV_CURVE_P224, NID_secp224r1, 28},
    {KV_CURVE_P256, NID_X9_62_prime256v1, 32},
    {KV_CURVE_P384, NID_secp384r1, 48},
    {KV_CURVE_P521, NID_secp521r1, 66},
    {KV_CURVE_SECP192K1, NID_secp192k1, 24},
    {KV_CURVE_SECP224K1, NID_secp224k1, 29},
    {KV_CURVE_SECP256K1, NID_secp256k1, 32},
};
constexpr size_t kCurveCount = std::size(kCurves);

// In the order of kCurves. Written only by the library's first start and last stop.
std::array<EC_GROUP*, kCurveCount> preparedGroups;

// kCurveCount for an unknown id.
size_t CurveIndex(KvCurveId id) {
    // A failed search ends one past the table, which gives kCurveCount.
    return static_cast<size_t>(std::ranges::find(kCurves, id, &Curve::id) - std::begin(kCurves));
}

}  // namespace

u32 KvEcCurvesInit() {
    const LibcryptoScope scope;
    for (size_t i = 0; i < kCurveCount; ++i) {
        preparedGroups[i] = EC_GROUP_new_by_curve_name(kCurves[i].nid);
        if (!preparedGroups[i]) {
            // Frees the groups made so far; slots not yet reached are NULL, which EC_GROUP_free
            // ignores.
            KvEcCurvesFree();
            return KV_E_NO_MEMORY;
        }
    }
    return 0;
}

void KvEcCurvesFree() {
    // Leaving NULL behind makes a second call harmless and lets KvEccOpenCurve answer
    // KV_E_NOT_STARTED instead of using a freed group.
    for (EC_GROUP*& group : preparedGroups) EC_GROUP_free(std::exchange(group, nullptr));
}

u32 KvEccGetCoordBytes(KvCurveId curveId) {
    const size_t index = CurveIndex(curveId);
    return index < kCurveCount ? kCurves[index].coordLen : 0;
}

u32 KvEccOpenCurve(KvCurveId curveId, KvEccContext** out) {
    const size_t index = CurveIndex(curveId);
    if (!out || index == kCurveCount) return KV_E_INVALID_PARAM;
    const EC_GROUP* group = preparedGroups[index];
    if (!group) return KV_E_NOT_STARTED;

    KvEccCtxPtr ctx(new (std::nothrow) KvEccContext);
    if (!ctx) return KV_E_NO_MEMORY;
    ctx->curveId = curveId;
    ctx->coordLen = kCurves[index].coordLen;
    ctx->group = group;
    // A get0 pointer belongs to the group and must not be freed with the context.
    ctx->order = EC_GROUP_get0_order(group);
    ctx->numbers.reset(BN_CTX_new());
    // On this return the smart pointer frees the half-built context, and `*out` is still
    // untouched.
    if (!ctx->numbers) return KV_E_NO_MEMORY;
    *out = ctx.release();
    return 0;
}

void KvEccCtxFree(KvEccContext* ctx) {
    delete ctx;
}

EcPoint KvEcPointFromXY(const KvEccContext& ctx, const u8* x, const u8* y) {
    // The order of secp224k1, and so its coordinate length, is a byte longer than its field. That byte must be zero,
    // and libcrypto refuses a number that is not below the prime.
    const size_t fieldLen = static_cast<size_t>(EC_GROUP_get_degree(ctx.group) + 7) / 8;
    // Room for the format byte and two of the longest coordinates. For secp224k1 the degree 224
    // gives fieldLen 28 against a coordLen of 29, so one leading byte is checked and 28 are
    // written; for P-521 both are 66 and no byte is checked.
    std::array<u8, 1 + 2 * kMaxEccCoordSize> encoded;
    ByteWriter writer(encoded);
    writer.U8(kUncompressedPoint);
    for (const u8* coordinate : {x, y}) {
        const ByteSpan whole(coordinate, ctx.coordLen);
        if (!std::ranges::all_of(whole.first(ctx.coordLen - fieldLen), [](u8 byte) { return byte == 0; })) {
            return nullptr;
        }
        writer.Put(whole.last(fieldLen));
    }

    EcPoint point(EC_POINT_new(ctx.group));
    // Decoding also fails for coordinates that do not satisfy the curve equation, so a returned
    // point lies on the curve.
    if (point && !EC_POINT_oct2point(ctx.group, point.get(), encoded.data(), writer.Size(), ctx.numbers.get())) {
        point.reset();
    }
    return point;
}

EcPoint KvEcPointFromXY(const KvEccContext& ctx, const u8* xy) {
    return KvEcPointFromXY(ctx, xy, xy + ctx.coordLen);
}

bool KvEcPointToXY(const KvEccContext& ctx, const EC_POINT* point, u8* xy) {
    const BigNum x = SecretNumber();
    const BigNum y = SecretNumber();
    // The point at infinity has no affine coordinates and ends as false. X is written before Y, so
    // after a failure `xy` may be partly filled.
    return x && y && EC_POINT_get_affine_coordinates(ctx.group, point, x.get(), y.get(), ctx.numbers.get()) &&
           WriteNumber(x.get(), {xy, ctx.coordLen}) && WriteNumber(y.get(), {xy + ctx.coordLen, ctx.coordLen});
}

bool IsScalar(const KvEccContext& ctx, const BIGNUM* number) {
    return !BN_is_zero(number) && BN_cmp(number, ctx.order) < 0;
}

BigNum LoadScalar(const KvEccContext& ctx, const u8* bytes) {
    BigNum scalar = SecretNumber({bytes, ctx.coordLen});
    // NULL stands for a failed allocation as well as for 0 or a number from n upwards, so callers
    // cannot tell these apart.
    if (scalar && !IsScalar(ctx, scalar.get())) scalar.reset();
    return scalar;
}

u32 DrawKeyPair(const KvEccContext& ctx, BigNum& k, u8* xy) {
    k = SecretNumber();
    if (!k) return KV_E_NO_MEMORY;
    // A sound generator never draws 0.
    if (!BN_priv_rand_range(k.get(), ctx.order) || BN_is_zero(k.get())) return KV_E_RANDOM_FAILED;
    return MultiplySecret(ctx, k.get(), nullptr, xy);
}

u32 MultiplySecret(const KvEccContext& ctx, const BIGNUM* k, const EC_POINT* point, u8* xy) {
    // Given one scalar, and only then, libcrypto multiplies on its blinded ladder.
    const EcPoint product(EC_POINT_new(ctx.group));
    // EC_POINT_mul adds a multiple of the base point to a multiple of a given point. Exactly one
    // of the two scalars is passed and the other is NULL: `k` goes first without a point, last
    // with one.
    const bool done =
        product &&
        EC_POINT_mul(ctx.group, product.get(), point ? nullptr : k, point, point ? k : nullptr, ctx.numbers.get()) &&
        KvEcPointToXY(ctx, product.get(), xy);
    return done ? 0 : RandomFailureOr(KV_E_BAD_DATA);
}
