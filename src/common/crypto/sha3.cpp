#include "common/crypto/sha3.h"

#include <bit>
#include <utility>

#include "common/crypto/block_buffer.h"
#include "common/crypto/unroll.h"
#include "common/endian.h"
#include "common/secret.h"

namespace {

constexpr size_t kRounds = 24;
constexpr u8 kLastPadBit = 0x80;

// A lane as two words, of its bits 0, 2 .. 62 and of its bits 1, 3 .. 63. A turn of the lane is then a turn of each
// word, one instruction where a 64-bit turn takes a 32-bit processor several. The state keeps all the even words
// together and all the odd ones, so that a round can work on half of it at a time: what it holds in registers then fits
// an i386.
using HalfLanes = std::array<u32, kKeccakLanes>;
using Lanes = std::array<HalfLanes, 2>;  // [0] the even bits of each lane, [1] the odd bits
using Lane = std::array<u32, 2>;

// Gathers the even bits of a word in its low half and the odd bits in its high half, by four exchanges of bit groups;
// the same exchanges in reverse put them back.
constexpr u32 SeparateBits(u32 x) {
    for (const auto& [shift, mask] :
         {std::pair(1, 0x22222222U), {2, 0x0C0C0C0CU}, {4, 0x00F000F0U}, {8, 0x0000FF00U}}) {
        const u32 t = (x ^ (x >> shift)) & mask;
        x ^= t ^ (t << shift);
    }
    return x;
}

constexpr u32 MergeBits(u32 x) {
    for (const auto& [shift, mask] :
         {std::pair(8, 0x0000FF00U), {4, 0x00F000F0U}, {2, 0x0C0C0C0CU}, {1, 0x22222222U}}) {
        const u32 t = (x ^ (x >> shift)) & mask;
        x ^= t ^ (t << shift);
    }
    return x;
}

constexpr Lane Interleave(u32 low, u32 high) {
    low = SeparateBits(low);
    high = SeparateBits(high);
    return {(low & 0xFFFF) | high << 16, low >> 16 | (high & 0xFFFF0000)};
}

constexpr Lane Interleave(u64 lane) {
    return Interleave(static_cast<u32>(lane), static_cast<u32>(lane >> 32));
}

constexpr u64 Deinterleave(u32 even, u32 odd) {
    const u32 low = MergeBits((even & 0xFFFF) | odd << 16);
    const u32 high = MergeBits(even >> 16 | (odd & 0xFFFF0000));
    return u64{high} << 32 | low;
}

static_assert(Interleave(0x5555555555555555) == Lane{0xFFFFFFFF, 0});
static_assert(Interleave(u64{1} << 63) == Lane{0, 0x80000000} && Interleave(u64{1} << 32) == Lane{0x10000, 0});
static_assert(Deinterleave(Interleave(0x0123456789ABCDEF)[0], Interleave(0x0123456789ABCDEF)[1]) == 0x0123456789ABCDEF);

// A turn of a lane by an even count turns both words by half of it. By an odd count, each bit changes word as well:
// the even word comes from the odd one, turned one further, and the odd word from the even one.
constexpr size_t TurnedFrom(size_t half, int count) {
    return count % 2 == 0 ? half : 1 - half;
}

constexpr int HalfTurn(size_t half, int count) {
    return count % 2 == 0 ? count / 2 : (count + (half == 0 ? 1 : -1)) / 2;
}

// The constants of the step iota, from the shift register that defines them.
constexpr std::array<Lane, kRounds> kRoundConstants = [] {
    std::array<Lane, kRounds> constants{};
    u32 lfsr = 1;
    for (Lane& lane : constants) {
        u64 constant = 0;
        for (u32 j = 0; j < 7; ++j) {
            constant |= u64{lfsr & 1} << ((1U << j) - 1);
            lfsr = (lfsr << 1) ^ ((lfsr >> 7) * 0x171);
        }
        lane = Interleave(constant);
    }
    return constants;
}();

// How far the step rho turns each lane.
constexpr std::array<int, kKeccakLanes> kRotations = {0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                                                      25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};

void Round(const Lanes& in, Lanes& out, const Lane& constant) {
    std::array<std::array<u32, 5>, 2> parity;
    std::array<std::array<u32, 5>, 2> theta;
    Unroll<2>([&](auto h) KV_INLINE {
        Unroll<5>([&](auto x) KV_INLINE {
            parity[h][x] = in[h][x] ^ in[h][x + 5] ^ in[h][x + 10] ^ in[h][x + 15] ^ in[h][x + 20];
        });
    });
    // The parity of the next column, turned by 1.
    Unroll<5>([&](auto x) KV_INLINE {
        theta[0][x] = parity[0][(x + 4) % 5] ^ std::rotl(parity[1][(x + 1) % 5], 1);
        theta[1][x] = parity[1][(x + 4) % 5] ^ parity[0][(x + 1) % 5];
    });
    Unroll<5>([&](auto y) KV_INLINE {
        Unroll<2>([&](auto h) KV_INLINE {
            std::array<u32, 5> row;
            Unroll<5>([&](auto x) KV_INLINE {
                const size_t column = (x + 3 * y) % 5;  // the step pi brings the lane (column, x) to (x, y)
                const size_t lane = column + 5 * x;
                const size_t from = TurnedFrom(h, kRotations[lane]);
                row[x] = std::rotl(in[from][lane] ^ theta[from][column], HalfTurn(h, kRotations[lane]));
            });
            Unroll<5>([&](auto x) KV_INLINE { out[h][x + 5 * y] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]); });
        });
    });
    out[0][0] ^= constant[0];
    out[1][0] ^= constant[1];
}

// The permutation runs on interleaved lanes from the first block of `blocks` to the last.
void Absorb(KvSha3Context& ctx, ByteSpan blocks) {
    const u32 rate = KvKeccakRate(ctx.digestSize);
    const auto set = [](Lanes& lanes, size_t i, Lane lane) {
        lanes[0][i] = lane[0];
        lanes[1][i] = lane[1];
    };
    Secret<Lanes> lanes;
    Secret<Lanes> other;
    for (size_t i = 0; i < kKeccakLanes; ++i) set(lanes, i, Interleave(ctx.lanes[i]));
    for (size_t offset = 0; offset < blocks.size(); offset += rate) {
        for (size_t i = 0; i < rate / sizeof(u64); ++i) {
            const u8* bytes = &blocks[offset + sizeof(u64) * i];
            const Lane input = Interleave(LoadLe<u32>(bytes), LoadLe<u32>(bytes + 4));
            set(lanes, i, {lanes[0][i] ^ input[0], lanes[1][i] ^ input[1]});
        }
        for (size_t round = 0; round < kRounds; round += 2) {
            Round(lanes, other, kRoundConstants[round]);
            Round(other, lanes, kRoundConstants[round + 1]);
        }
    }
    for (size_t i = 0; i < kKeccakLanes; ++i) ctx.lanes[i] = Deinterleave(lanes[0][i], lanes[1][i]);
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
