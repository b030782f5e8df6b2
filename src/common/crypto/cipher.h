// Symmetric encryption of whole blocks in one call, and the retail MAC.
//
// The id fixes the length of key and IV. Nothing is padded: a length that is not whole blocks is KV_E_BAD_LENGTH, and 0
// is KV_E_INVALID_PARAM. A NULL IV means zeros, and the IV is never updated. `out` may be `in`. *outLen is the capacity
// on entry, as in common/output.h. The algorithms that run only on the key are KV_E_NOT_SUPPORTED.
#pragma once

#include <kvtoken/keys.h>

#include "common/types.h"

inline constexpr u32 kDesBlockSize = 8;
inline constexpr u32 kSm4BlockSize = 16;
inline constexpr u32 kMaxCipherBlockSize = 16;
inline constexpr u32 kMaxCipherKeySize = 32;
inline constexpr u32 kCipherMacSize = 4;

// What RC4 answers when it is given an IV.
inline constexpr u32 kRc4TakesNoIv = 0xFFFFFFFF;

// Each length is optional.
u32 KvCipherGetParams(KvCipherAlgId algId, u32* blockLen, u32* keyLen);

u32 KvCipherEncryptEcb(KvCipherAlgId algId, const u8* key, const u8* in, u32 len, u8* out, u32* outLen);
u32 KvCipherDecryptEcb(KvCipherAlgId algId, const u8* key, const u8* in, u32 len, u8* out, u32* outLen);
u32 KvCipherEncryptCbc(KvCipherAlgId algId, const u8* key, const u8* iv, const u8* in, u32 len, u8* out, u32* outLen);
u32 KvCipherDecryptCbc(KvCipherAlgId algId, const u8* key, const u8* iv, const u8* in, u32 len, u8* out, u32* outLen);
// The four above, for a caller that chooses at run time.
u32 KvCipherCrypt(u32 len, KvCipherAlgId algId, bool cbc, bool decrypt, const u8* key, const u8* iv, const u8* in,
                  u8* out, u32* outLen);

// The first four bytes of an ISO/IEC 9797-1 MAC with padding method 2: algorithm 3 for triple DES, else algorithm 1.
// The IV and `out` are required.
u32 KvCipherMac(KvCipherAlgId algId, const u8* key, const u8* iv, const u8* data, u32 len, u8* out, u32* outLen);
