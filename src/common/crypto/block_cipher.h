// The block ciphers behind KvCipherCrypt, which has checked every argument, and the two modes that they share.
#pragma once

#include <algorithm>

#include "common/crypto/unroll.h"
#include "common/endian.h"
#include "common/memory.h"
#include "common/secret.h"
#include "common/types.h"

struct BlockJob {
    bool cbc;
    bool decrypt;
    const u8* iv;  // NULL means zeros
    ByteSpan in;   // whole blocks
    u8* out;       // may be the input
};

// DES, or triple DES with two or three keys (FIPS 46-3). Parity bits are ignored.
void KvDesCrypt(ByteSpan key, const BlockJob& job);
// FIPS 197, with a key of 16, 24 or 32 bytes.
void KvAesCrypt(ByteSpan key, const BlockJob& job);
// GB/T 32907.
void KvSm4Crypt(ByteSpan key, const BlockJob& job);
// RFC 2268, with an effective key length of all the key's bits.
void KvRc2Crypt(ByteSpan key, const BlockJob& job);

// Exchanges the bits of `a` at `mask << shift` with those of `b` at `mask`: the step from which the bit permutations
// of DES and of bitsliced AES are made, without tables.
constexpr void SwapMove(u32& a, u32& b, int shift, u32 mask) {
    const u32 t = ((a >> shift) ^ b) & mask;
    b ^= t;
    a ^= t << shift;
}

// A block as big-endian words.
template <size_t Words>
using CipherBlock = std::array<u32, Words>;

// Byte `index` of a word, counted from the most significant one.
constexpr u8 ByteOf(u32 word, size_t index) {
    return static_cast<u8>(word >> (24 - 8 * index));
}

template <size_t Words>
CipherBlock<Words> LoadBlock(const u8* in) {
    CipherBlock<Words> block;
    Unroll<Words>([&](auto i) KV_INLINE { block[i] = LoadBe<u32>(in + 4 * i); });
    return block;
}

// Runs the job with `transform`, which encrypts or decrypts one block in place.
template <size_t Words, class Transform>
void RunBlockJob(const BlockJob& job, Transform transform) {
    CipherBlock<Words> chain = job.cbc && job.iv ? LoadBlock<Words>(job.iv) : CipherBlock<Words>{};
    for (size_t offset = 0; offset < job.in.size(); offset += sizeof(chain)) {
        const CipherBlock<Words> input = LoadBlock<Words>(&job.in[offset]);
        CipherBlock<Words> block = input;
        const auto addChain = [&](auto i) KV_INLINE { block[i] ^= chain[i]; };

        if (!job.decrypt) Unroll<Words>(addChain);
        transform(block);
        if (job.decrypt) Unroll<Words>(addChain);
        if (job.cbc) chain = job.decrypt ? input : block;

        u8* out = job.out + offset;
        Unroll<Words>([&](auto i) KV_INLINE { StoreBe<u32>(out + 4 * i, block[i]); });
    }
}

// Runs the job with `crypt(blocks, count)`, which encrypts or decrypts `count` (1 to `Lanes`) blocks in place, for
// ciphers that are quicker on several blocks at once. CBC encryption can only give them one block at a time.
template <size_t BlockSize, size_t Lanes, class Crypt>
void RunBlockJobInLanes(const BlockJob& job, Crypt crypt) {
    std::array<u8, BlockSize> chain{};
    if (job.cbc && job.iv) std::copy_n(job.iv, BlockSize, chain.begin());
    SecretArray<BlockSize * Lanes> work;
    const size_t blocks = job.in.size() / BlockSize;
    for (size_t first = 0; first < blocks;) {
        const bool chained = job.cbc && !job.decrypt;
        const size_t count = chained ? 1 : std::min(Lanes, blocks - first);
        const ByteSpan in = job.in.subspan(first * BlockSize, count * BlockSize);
        std::ranges::copy(in, work.begin());
        if (chained) KvXorBytes(chain.data(), work.data(), Size32(chain));
        crypt(work.data(), count);
        if (job.cbc && job.decrypt) {
            // The input is still whole: the output is written only below.
            KvXorBytes(chain.data(), work.data(), Size32(chain));
            KvXorBytes(in.data(), work.data() + BlockSize, static_cast<u32>(in.size() - BlockSize));
        }
        if (job.cbc) std::ranges::copy(chained ? ByteSpan(work).first(BlockSize) : in.last(BlockSize), chain.begin());
        std::copy_n(work.begin(), count * BlockSize, job.out + first * BlockSize);
        first += count;
    }
}
