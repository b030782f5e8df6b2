// SM2 signatures and encryption (GM/T 0003, GM/T 0009). The common library must be started.
//
// Scalars, coordinates, digests and signature halves are 32 bytes, big-endian. Outputs of variable length follow
// common/output.h. Whatever draws a key or a nonce may give KV_E_RANDOM_FAILED.
#pragma once

#include <kvtoken/keys.h>

#include "common/crypto/sm3.h"
#include "common/types.h"

inline constexpr u32 kSm2Size = KV_SM2_BYTES;
inline constexpr u32 kSm2PointSize = 2 * kSm2Size;      // X || Y, without the 04 prefix
inline constexpr u32 kSm2SignatureSize = 2 * kSm2Size;  // r || s
inline constexpr u32 kSm2CipherOverhead = kSm2PointSize + kSm3DigestSize;
inline constexpr char kSm2DefaultUserId[] = "1234567812345678";

// C1 is the point, C2 the masked message, C3 its hash.
enum KvSm2CipherOrder : u32 {
    KV_SM2_C1C2C3 = 1,
    KV_SM2_C1C3C2 = 2,
};

// One streaming encryption. It starts as zeros, and the final step wipes it.
struct KvSm2StreamContext {
    u32 started;                           // C1 has been written
    std::array<u8, kSm2PointSize> shared;  // x2 || y2
    u32 kdfCounter;
    KvSm3Context hash;
};

u32 KvSm2GenerateKey(u8 priv[kSm2Size], u8 x[kSm2Size], u8 y[kSm2Size]);

u32 KvSm2SignHash(const u8 priv[kSm2Size], const u8 e[kSm2Size], u8 r[kSm2Size], u8 s[kSm2Size]);
// KV_E_VERIFY_FAILED for a wrong signature, KV_E_INVALID_PARAM for a key that is not on the curve.
u32 KvSm2VerifyHash(const u8 x[kSm2Size], const u8 y[kSm2Size], const u8 e[kSm2Size], const u8 r[kSm2Size],
                    const u8 s[kSm2Size]);

// A NULL or empty id means the default one. A key that is not on the curve is KV_E_BAD_DATA, here and below.
u32 KvSm2ComputeZ(const char* userId, const u8 x[kSm2Size], const u8 y[kSm2Size], u8 z[kSm3DigestSize]);
// The same for an id that may hold any bytes.
u32 KvSm2ZDigest(ByteSpan userId, const u8 x[kSm2Size], const u8 y[kSm2Size], u8 z[kSm3DigestSize]);
// SM3(Z || msg) with the default id.
u32 KvSm2HashWithZ(const u8 x[kSm2Size], const u8 y[kSm2Size], ByteSpan msg, u8 out[kSm3DigestSize]);
// That, or SM3(msg). Returns 32, or 0 for failure; an empty message is a failure.
u32 KvSm2HashMessage(bool withZ, const KvKeyRecord* pub, const u8* msg, u32 len, u8 out[kSm3DigestSize]);

// `out` may overlap `in`, in these and in KvSm2Decrypt.
u32 KvSm2Encrypt(const u8 x[kSm2Size], const u8 y[kSm2Size], const u8* in, u32 inLen, u8* out, u32* outLen, u32 order);
u32 KvSm2EncryptC1C3C2(const u8 x[kSm2Size], const u8 y[kSm2Size], const u8* in, u32 inLen, u8* out, u32* outLen);
// Writes C1 || C2 || C3 over several steps. All but the final one take a multiple of 64 bytes.
u32 KvSm2EncryptStream(const u8 x[kSm2Size], const u8 y[kSm2Size], bool final, KvSm2StreamContext* ctx, const u8* in,
                       u32 inLen, u8* out, u32* outLen);

// Takes either order. A ciphertext that does not check is KV_E_BAD_DATA, and leaves zeros in `out`.
u32 KvSm2Decrypt(const u8 priv[kSm2Size], const u8* cipher, u32 cipherLen, u8* out, u32* outLen);

// The key derivation function. A `counter` holds the last counter used (0 at first), so that calls can be chained.
// False when a length exceeds 2^30.
bool KvSm2Kdf(u8* out, u32 len, u32* counter, const u8* z, u32 zLen);
