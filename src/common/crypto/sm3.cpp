#include "common/crypto/sm3.h"

#include <bit>

#include "common/crypto/block_buffer.h"
#include "common/crypto/unroll.h"
#include "common/endian.h"
#include "common/secret.h"

namespace {

using Words = std::array<u32, 8>;
using Message = std::array<u32, 68>;  // one block, expanded

constexpr Words kInitialValue = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                                 0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};
constexpr size_t kBlockWords = 16;
constexpr size_t kRounds = 64;
constexpr size_t kEarlyRounds = 16;
constexpr u32 kEarlyConstant = 0x79CC4519;
constexpr u32 kLateConstant = 0x7A879D8A;
constexpr u8 kEndMark = 0x80;
constexpr u32 kLengthOffset = kSm3BlockSize - sizeof(u64);

// The rotations are nested so that one scratch register is enough.
constexpr u32 P0(u32 x) {
    return x ^ std::rotl(x ^ std::rotl(x, 8), 9);
}

constexpr u32 P1(u32 x) {
    return x ^ std::rotl(x ^ std::rotl(x, 8), 15);
}

// Out of line, the expansion does not compete with the rounds for the few registers of an i386.
[[gnu::noinline]] void Expand(Message& w) {
    Unroll<std::tuple_size_v<Message> - kBlockWords>([&](auto i) KV_INLINE {
        const size_t j = i + kBlockWords;
        w[j] = P1(w[j - 16] ^ w[j - 9] ^ std::rotl(w[j - 3], 15)) ^ std::rotl(w[j - 13], 7) ^ w[j - 6];
    });
}

// No word moves between rounds: the names A to D and E to H move over the words instead.
template <size_t J>
[[gnu::always_inline]] inline void Round(Words& v, const Message& w) {
    constexpr auto at = [](size_t name) { return (name + kRounds - J) % 4; };
    u32 &a = v[at(0)], &b = v[at(1)], &c = v[at(2)], &d = v[at(3)];
    u32 &e = v[4 + at(0)], &f = v[4 + at(1)], &g = v[4 + at(2)], &h = v[4 + at(3)];
    constexpr bool early = J < kEarlyRounds;
    constexpr u32 constant = std::rotl(early ? kEarlyConstant : kLateConstant, J % 32);

    const u32 a12 = std::rotl(a, 12);
    const u32 ss1 = std::rotl(a12 + e + constant, 7);
    d += (ss1 ^ a12) + (w[J] ^ w[J + 4]) + (early ? a ^ b ^ c : (a & b) | ((a | b) & c));
    h = P0(h + ss1 + w[J] + (early ? e ^ f ^ g : ((f ^ g) & e) ^ g));
    b = std::rotl(b, 9);
    f = std::rotl(f, 19);
}

void Compress(KvSm3Context& ctx, ByteSpan blocks) {
    Secret<Message> w;
    for (size_t offset = 0; offset < blocks.size(); offset += kSm3BlockSize) {
        const u8* block = &blocks[offset];
        Words v = ctx.v;
        Unroll<kBlockWords>([&](auto j) KV_INLINE { w[j] = LoadBe<u32>(block + 4 * j); });
        Expand(w);
        Unroll<kRounds>([&](auto j) KV_INLINE { Round<j>(v, w); });
        Unroll<8>([&](auto i) KV_INLINE { ctx.v[i] ^= v[i]; });
    }
}

}  // namespace

void KvSm3Init(KvSm3Context* ctx) {
    *ctx = {.v = kInitialValue};
}

void KvSm3Update(KvSm3Context* ctx, const u8* data, u32 len) {
    FeedBlocks(ctx->block, ctx->held, {data, len}, [ctx](ByteSpan blocks) {
        Compress(*ctx, blocks);
        ctx->blocks += blocks.size() / kSm3BlockSize;
    });
}

void KvSm3Final(KvSm3Context* ctx, u8 out[kSm3DigestSize]) {
    const u64 bits = 8 * (ctx->blocks * kSm3BlockSize + ctx->held);
    const MutableByteSpan block = ctx->block;
    block[ctx->held] = kEndMark;
    std::ranges::fill(block.subspan(ctx->held + 1), u8{0});
    if (ctx->held >= kLengthOffset) {
        Compress(*ctx, block);
        ctx->block.fill(0);
    }
    StoreBe<u64>(&block[kLengthOffset], bits);
    Compress(*ctx, block);

    for (size_t i = 0; i < ctx->v.size(); ++i) StoreBe<u32>(out + 4 * i, ctx->v[i]);
    KvSecureZero(block.data(), kSm3BlockSize);
    ctx->held = 0;
}
