// RSA without padding on big-endian byte strings; see common/crypto/padding.h for the layouts.
//
// `modLen` is 128, 256 or 512, and is the length of n, d and every block; p to qInv are half as long. A public exponent
// may have leading zeros, and at most four other bytes. An input that is not below n is KV_E_BAD_DATA. `out` may be
// `in`.
#pragma once

#include <kvtoken/keys.h>

#include "common/types.h"

// 65537, as KvRsaGenerateKey writes it.
inline constexpr std::array<u8, 4> kRsaDefaultExponent = {0x00, 0x01, 0x00, 0x01};

constexpr bool KvRsaIsModulusLength(u32 modLen) {
    return modLen == 128 || modLen == 256 || modLen == 512;
}

u32 KvRsaGenerateKey(u32 bits, u8* n, u8* e, u8* d, u8* p, u8* q, u8* dP, u8* dQ, u8* qInv);

u32 KvRsaPublicRaw(u32 modLen, const u8* n, const u8* e, u32 eLen, const u8* in, u8* out);

// n is the key's public modulus, and the public exponent is found from p and dP, and must fit q and dQ too. Primes that
// are not the factors of n, or parts that make no key, are KV_E_INVALID_PARAM. Every result is checked with e against
// n; one that is wrong, from damaged CRT exponents, is computed again with the private exponent, so that no result is
// given out but the key's.
u32 KvRsaPrivateRaw(u32 modLen, const u8* n, const u8* p, const u8* q, const u8* dP, const u8* dQ, const u8* qInv,
                    const u8* in, u8* out);

// Checks a PKCS #1 v1.5 signature over a digest of `hashAlgId`: the signed block must hold exactly the DigestInfo of
// that hash with the digest in it. KV_HASH_MD5_SHA1 and KV_HASH_RAW are signed bare: the block holds the digest alone.
// A digest of the wrong length or a hash without a DigestInfo is KV_E_INVALID_PARAM, a malformed block KV_E_BAD_DATA,
// other contents KV_E_VERIFY_FAILED.
u32 KvRsaVerifyRaw(u32 modLen, const u8* n, const u8* e, u32 eLen, KvHashAlgId hashAlgId, const u8* digest,
                   u32 digestLen, const u8* sig, u32 sigLen);
// The same, where `expected` is all that was signed, such as a whole DigestInfo.
u32 KvRsaVerifyExact(u32 modLen, const u8* n, const u8* e, u32 eLen, ByteSpan expected, ByteSpan sig);
