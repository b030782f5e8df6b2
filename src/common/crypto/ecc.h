// Keys and signatures on any curve of KvCurveId: SM2 on its own curve, ECDSA on the others.
//
// Scalars, coordinates, digests and signature halves have the curve's coordinate length and are big-endian; a public
// key is X || Y and a signature r || s. The common library must be started.
#pragma once

#include <kvtoken/keys.h>

#include "common/guard.h"
#include "common/types.h"

inline constexpr u32 kMaxEccCoordSize = 66;
inline constexpr u8 kUncompressedPoint = 0x04;

// Prepares and frees the curves; only the common library's start and stop call these.
u32 KvEcCurvesInit();
void KvEcCurvesFree();

// 0 for an unknown curve.
u32 KvEccGetCoordBytes(KvCurveId curveId);

// A curve and the scratch numbers for working on it; it has one user at a time.
struct KvEccContext;

u32 KvEccOpenCurve(KvCurveId curveId, KvEccContext** out);
void KvEccCtxFree(KvEccContext* ctx);
using KvEccCtxPtr = Owned<KvEccContext, KvEccCtxFree>;

u32 KvEccCtxGenerateKey(KvEccContext* ctx, u8* priv, u8* xy);

// The number that a signature covers: the message's hash cut to the bits of the order, or, for SM2 with SM3 and
// `withZ`, SM3(Z || msg) with the default id. Only that case reads `xy`.
u32 KvEccDigestForSign(KvEccContext* ctx, bool withZ, const u8* xy, KvHashAlgId hashAlgId, const u8* msg, u32 len,
                       u8* digest);

u32 KvEccSign(KvEccContext* ctx, const u8* priv, const u8* digest, u8* sig);

// KV_E_VERIFY_FAILED for a wrong signature, KV_E_INVALID_PARAM for a key that is not on the curve.
u32 KvEccVerifyHash(KvEccContext* ctx, const u8* xy, const u8* digest, const u8* sig);
u32 KvEccVerifyMessage(KvEccContext* ctx, const u8* xy, KvHashAlgId hashAlgId, const u8* msg, u32 len, const u8* sig);

// Room for X || Y or r || s on any curve.
using KvEccPair = std::array<u8, 2 * kMaxEccCoordSize>;

KvEccPair KvJoinXY(const u8* x, const u8* y, u32 coordLen);
void KvSplitXY(const u8* xy, u32 coordLen, u8* x, u8* y);
