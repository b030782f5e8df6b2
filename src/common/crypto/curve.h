// Points and scalars on a prepared curve: what the signatures and SM2 encryption are built from.
#pragma once

#include <openssl/ec.h>

#include "common/crypto/ecc.h"
#include "common/crypto/libcrypto.h"

struct KvEccContext {
    LibcryptoScope scope;
    KvCurveId curveId;
    u32 coordLen;
    const EC_GROUP* group;  // shared by all contexts, and only read
    const BIGNUM* order;
    BigNumCtx numbers;
};

using EcPoint = Owned<EC_POINT, EC_POINT_clear_free>;

// NULL unless the coordinates are those of a point on the curve.
EcPoint KvEcPointFromXY(const KvEccContext& ctx, const u8* x, const u8* y);
EcPoint KvEcPointFromXY(const KvEccContext& ctx, const u8* xy);
[[nodiscard]] bool KvEcPointToXY(const KvEccContext& ctx, const EC_POINT* point, u8* xy);

// Whether the number lies in 1..n-1.
bool IsScalar(const KvEccContext& ctx, const BIGNUM* number);
// A private key; NULL unless it lies in 1..n-1.
BigNum LoadScalar(const KvEccContext& ctx, const u8* bytes);

// A random secret k in 1..n-1, and [k]G as X || Y.
u32 DrawKeyPair(const KvEccContext& ctx, BigNum& k, u8* xy);

// [k]P as X || Y, in constant time. A NULL point means the base point.
u32 MultiplySecret(const KvEccContext& ctx, const BIGNUM* k, const EC_POINT* point, u8* xy);
