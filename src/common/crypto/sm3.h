// The SM3 hash of GB/T 32905, on a context that the caller holds.
#pragma once

#include "common/types.h"

inline constexpr u32 kSm3BlockSize = 64;
inline constexpr u32 kSm3DigestSize = 32;

struct KvSm3Context {
    std::array<u32, 8> v;
    u64 blocks;                           // compressed so far
    std::array<u8, kSm3BlockSize> block;  // the unfinished block
    u32 held;                             // bytes in it
};

void KvSm3Init(KvSm3Context* ctx);
void KvSm3Update(KvSm3Context* ctx, const u8* data, u32 len);
void KvSm3Final(KvSm3Context* ctx, u8 out[kSm3DigestSize]);
