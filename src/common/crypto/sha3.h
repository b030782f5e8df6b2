// SHA-3 (FIPS 202) and the Keccak hashes, which differ from it only in the byte that starts the padding.
#pragma once

#include "common/types.h"

inline constexpr u32 kKeccakLanes = 25;
inline constexpr u32 kKeccakStateSize = kKeccakLanes * sizeof(u64);
inline constexpr u8 kSha3Pad = 0x06;
inline constexpr u8 kKeccakPad = 0x01;

constexpr u32 KvKeccakRate(u32 digestSize) {
    return kKeccakStateSize - 2 * digestSize;
}

struct KvSha3Context {
    std::array<u64, kKeccakLanes> lanes;  // in the order x + 5y
    u64 absorbed;                         // in bytes
    u32 digestSize;
    u32 held;  // bytes of the unfinished block
    std::array<u8, KvKeccakRate(28)> block;
    u8 pad;
};

// The digest has 28, 32, 48 or 64 bytes.
void KvSha3Init(KvSha3Context& ctx, u32 digestSize, u8 pad);
void KvSha3Update(KvSha3Context& ctx, ByteSpan data);
void KvSha3Final(KvSha3Context& ctx, u8* out);
