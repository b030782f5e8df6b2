#include "common/crypto/sha3.h"

#include <bit>

#include "common/crypto/block_buffer.h"
#include "common/crypto/unroll.h"
#include "common/endian.h"
#include "common/secret.h"

namespace {

using Lanes = std::array<u64, kKeccakLanes>;

constexpr size_t kRounds = 24;
constexpr u8 kLastPadBit = 0x80;

// The constants of the step iota, from the shift register that defines them.
constexpr std::array<u64, kRounds> kRoundConstants = [] {
    std::array<u64, kRounds> constants{};
    u32 lfsr = 1;
    for (u64& constant : constants) {
        for (u32 j = 0; j < 7; ++j) {
            constant |= u64{lfsr & 1} << ((1U << j) - 1);
            lfsr = (lfsr << 1) ^ ((lfsr >> 7) * 0x171);
        }
    }
    return constants;
}();

// How far the step rho rotates each lane.
constexpr std::array<int, kKeccakLanes> kRotations = {0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                                                      25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};

void Round(const Lanes& in, Lanes& out, u64 constant) {
    std::array<u64, 5> parity;
    std::array<u64, 5> theta;
    Unroll<5>([&](auto x) KV_INLINE { parity[x] = in[x] ^ in[x + 5] ^ in[x + 10] ^ in[x + 15] ^ in[x + 20]; });
    Unroll<5>([&](auto x) KV_INLINE { theta[x] = parity[(x + 4) % 5] ^ std::rotl(parity[(x + 1) % 5], 1); });
    Unroll<5>([&](auto y) KV_INLINE {
        std::array<u64, 5> row;
        Unroll<5>([&](auto x) KV_INLINE {
            const size_t column = (x + 3 * y) % 5;  // the step pi brings the lane (column, x) to (x, y)
            row[x] = std::rotl(in[column + 5 * x] ^ theta[column], kRotations[column + 5 * x]);
        });
        Unroll<5>([&](auto x) KV_INLINE { out[x + 5 * y] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]); });
    });
    out[0] ^= constant;
}

void Absorb(KvSha3Context& ctx, ByteSpan blocks) {
    const u32 rate = KvKeccakRate(ctx.digestSize);
    Secret<Lanes> other;
    for (size_t offset = 0; offset < blocks.size(); offset += rate) {
        for (size_t i = 0; i < rate / sizeof(u64); ++i) ctx.lanes[i] ^= LoadLe<u64>(&blocks[offset + sizeof(u64) * i]);
        for (size_t round = 0; round < kRounds; round += 2) {
            Round(ctx.lanes, other, kRoundConstants[round]);
            Round(other, ctx.lanes, kRoundConstants[round + 1]);
        }
    }
}

MutableByteSpan BlockOf(KvSha3Context& ctx) {
    return MutableByteSpan(ctx.block).first(KvKeccakRate(ctx.digestSize));
}

}  // namespace

void KvSha3Init(KvSha3Context& ctx, u32 digestSize, u8 pad) {
    ctx = {.digestSize = digestSize, .pad = pad};
}

void KvSha3Update(KvSha3Context& ctx, ByteSpan data) {
    ctx.absorbed += data.size();
    FeedBlocks(BlockOf(ctx), ctx.held, data, [&ctx](ByteSpan blocks) { Absorb(ctx, blocks); });
}

void KvSha3Final(KvSha3Context& ctx, u8* out) {
    const MutableByteSpan block = BlockOf(ctx);
    std::ranges::fill(block.subspan(ctx.held), u8{0});
    block[ctx.held] = ctx.pad;
    block.back() |= kLastPadBit;
    Absorb(ctx, block);

    // Every digest is shorter than its rate, so one squeeze is enough.
    for (size_t i = 0; i < ctx.digestSize; ++i) out[i] = static_cast<u8>(ctx.lanes[i / 8] >> (8 * (i % 8)));
}
