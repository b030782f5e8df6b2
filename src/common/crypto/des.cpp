#include <algorithm>
#include <bit>

#include "common/crypto/block_cipher.h"
#include "common/secret.h"

namespace {

constexpr size_t kRounds = 16;
constexpr size_t kKeySize = 8;
constexpr size_t kSboxCount = 8;
constexpr u32 kSixBits = 0x3F;

// The six key bits of each S-box, in the bytes where the round finds the six data bits of that box: the boxes 0, 6, 4
// and 2 in the bytes of `even` from the lowest, and 1, 7, 5 and 3 in those of `odd`.
struct RoundKey {
    u32 even;
    u32 odd;
};
using RoundKeys = std::array<RoundKey, kRounds>;

// The permutations count bits from 1, starting at the most significant one.
// clang-format off
constexpr std::array<u8, 64> kIp = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4, 62, 54, 46, 38, 30, 22, 14, 6,
    64, 56, 48, 40, 32, 24, 16, 8, 57, 49, 41, 33, 25, 17,  9, 1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr std::array<u8, 56> kPc1 = {
    57, 49, 41, 33, 25, 17,  9,  1, 58, 50, 42, 34, 26, 18, 10,  2, 59, 51, 43, 35, 27, 19, 11,  3, 60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15,  7, 62, 54, 46, 38, 30, 22, 14,  6, 61, 53, 45, 37, 29, 21, 13,  5, 28, 20, 12,  4};
constexpr std::array<u8, 48> kPc2 = {
    14, 17, 11, 24,  1,  5,  3, 28, 15,  6, 21, 10, 23, 19, 12,  4, 26,  8, 16,  7, 27, 20, 13,  2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr std::array<u8, 32> kP = {
    16, 7, 20, 21, 29, 12, 28, 17,  1, 15, 23, 26,  5, 18, 31, 10,
     2, 8, 24, 14, 32, 27,  3,  9, 19, 13, 30,  6, 22, 11,  4, 25};
constexpr std::array<u8, kRounds> kKeyShifts = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Each row of an S-box is one word, whose hexadecimal digits are its sixteen columns.
constexpr u64 kSboxes[kSboxCount][4] = {
    {0xE4D12FB83A6C5907, 0x0F74E2D1A6CB9538, 0x41E8D62BFC973A50, 0xFC8249175B3EA06D},
    {0xF18E6B34972DC05A, 0x3D47F28EC01A69B5, 0x0E7BA4D158C6932F, 0xD8A13F42B67C05E9},
    {0xA09E63F51DC7B428, 0xD709346A285ECBF1, 0xD6498F30B12C5AE7, 0x1AD069874FE3B52C},
    {0x7DE3069A1285BC4F, 0xD8B56F03472C1AE9, 0xA690CB7DF13E5284, 0x3F06A1D8945BC72E},
    {0x2C417AB6853FD0E9, 0xEB2C47D150FA3986, 0x421BAD78F9C5630E, 0xB8C71E2D6F09A453},
    {0xC1AF92680D34E75B, 0xAF427C9561DE0B38, 0x9EF528C3704A1DB6, 0x432C95FABE17608D},
    {0x4B2EF08D3C975A61, 0xD0B7491AE35C2F86, 0x14BDC37EAF680592, 0x6BD814A7950FE23C},
    {0xD2846FB1A93E50C7, 0x1FD8A374C56B0E92, 0x7B419CE206ADF358, 0x21E74A8DFC90356B}};
// clang-format on

constexpr std::array<u8, 64> kInverseIp = [] {
    std::array<u8, 64> inverse{};
    for (size_t i = 0; i < kIp.size(); ++i) inverse[kIp[i] - 1U] = static_cast<u8>(i + 1);
    return inverse;
}();

constexpr u64 Permute(u64 in, u32 inBits, ByteSpan table) {
    u64 out = 0;
    for (const u8 bit : table) out = out << 1 | (in >> (inBits - bit) & 1);
    return out;
}

// IP as five exchanges of bit groups between the halves, and its inverse as the same in reverse.
constexpr void InitialPermutation(u32& left, u32& right) {
    SwapMove(left, right, 4, 0x0F0F0F0F);
    SwapMove(left, right, 16, 0x0000FFFF);
    SwapMove(right, left, 2, 0x33333333);
    SwapMove(right, left, 8, 0x00FF00FF);
    SwapMove(left, right, 1, 0x55555555);
}

constexpr void FinalPermutation(u32& left, u32& right) {
    SwapMove(left, right, 1, 0x55555555);
    SwapMove(right, left, 8, 0x00FF00FF);
    SwapMove(right, left, 2, 0x33333333);
    SwapMove(left, right, 16, 0x0000FFFF);
    SwapMove(left, right, 4, 0x0F0F0F0F);
}

// Both are permutations of bits, so they are the tables' permutations when they move every single bit as those do.
template <class Permutation>
constexpr bool MovesEachBitAs(Permutation permutation, ByteSpan table) {
    for (u32 bit = 0; bit < 64; ++bit) {
        const u64 in = u64{1} << bit;
        u32 left = static_cast<u32>(in >> 32);
        u32 right = static_cast<u32>(in);
        permutation(left, right);
        if ((u64{left} << 32 | right) != Permute(in, 64, table)) return false;
    }
    return true;
}

// The rounds hold both halves turned left by this much, where the expansion E needs only one more turn (below).
constexpr int kHeldTurn = 5;

// Each S-box followed by the permutation P, turned as the halves are held.
constexpr auto kRoundTables = [] {
    std::array<std::array<u32, 64>, kSboxCount> tables{};
    for (size_t box = 0; box < kSboxCount; ++box) {
        for (u32 input = 0; input <= kSixBits; ++input) {
            const u32 row = (input >> 4 & 2) | (input & 1);
            const u32 column = input >> 1 & 0xF;
            const u64 output = kSboxes[box][row] >> (60 - 4 * column) & 0xF;
            tables[box][input] = std::rotl(static_cast<u32>(Permute(output << (28 - 4 * box), 32, kP)), kHeldTurn);
        }
    }
    return tables;
}();

static_assert(MovesEachBitAs(InitialPermutation, kIp));
static_assert(MovesEachBitAs(FinalPermutation, kInverseIp));

void ExpandKey(const u8* key, bool decrypt, RoundKeys& roundKeys) {
    constexpr u32 kHalfBits = 28;
    constexpr u64 kHalfMask = (u64{1} << kHalfBits) - 1;
    u64 halves = Permute(LoadBe<u64>(key), 64, kPc1);
    for (size_t round = 0; round < kRounds; ++round) {
        const auto rotate = [shift = kKeyShifts[round]](u64 half) {
            return (half << shift | half >> (kHalfBits - shift)) & kHalfMask;
        };
        halves = rotate(halves >> kHalfBits) << kHalfBits | rotate(halves & kHalfMask);
        const u64 bits = Permute(halves, 2 * kHalfBits, kPc2);
        const auto box = [bits](u32 index, u32 byte) {
            return static_cast<u32>(bits >> (42 - 6 * index) & kSixBits) << (8 * byte);
        };
        roundKeys[round] = {.even = box(0, 0) | box(6, 1) | box(4, 2) | box(2, 3),
                            .odd = box(1, 0) | box(7, 1) | box(5, 2) | box(3, 3)};
    }
    if (decrypt) std::ranges::reverse(roundKeys);
}

// The expansion E gives box b the bits of the right half that a left turn by 4b + 5 brings to the lowest six. Two turns
// serve all eight boxes: the bytes of the first hold the inputs of the boxes 0, 6, 4 and 2, of the second 1, 7, 5
// and 3. The halves are held turned by 5, so only the second turn is left to do; the rounds are unrolled, which also
// spares the exchange of the halves.
void RunRounds(const RoundKeys& roundKeys, u32& heldLeft, u32& heldRight) {
    const auto round = [](const RoundKey& key, u32& left, u32 right) KV_INLINE {
        const auto& sp = kRoundTables;
        const u32 even = right ^ key.even;
        const u32 odd = std::rotl(right, 4) ^ key.odd;
        const auto six = [](u32 word, int byte) KV_INLINE { return word >> (8 * byte) & kSixBits; };
        left ^= sp[0][six(even, 0)] ^ sp[6][six(even, 1)] ^ sp[4][six(even, 2)] ^ sp[2][six(even, 3)] ^
                sp[1][six(odd, 0)] ^ sp[7][six(odd, 1)] ^ sp[5][six(odd, 2)] ^ sp[3][six(odd, 3)];
    };
    Unroll<kRounds / 2>([&](auto i) KV_INLINE {
        round(roundKeys[2 * i], heldLeft, heldRight);
        round(roundKeys[2 * i + 1], heldRight, heldLeft);
    });
    std::swap(heldLeft, heldRight);
}

}  // namespace

void KvDesCrypt(ByteSpan key, const BlockJob& job) {
    Secret<std::array<RoundKeys, 3>> schedule;
    const auto passes = std::span(schedule.Get()).first(key.size() == kKeySize ? 1 : 3);
    for (size_t i = 0; i < passes.size(); ++i) {
        // The middle pass runs the other way; with two keys the third pass takes the first again.
        ExpandKey(&key[i * kKeySize % key.size()], job.decrypt != (i == 1), passes[i]);
    }
    if (job.decrypt) std::ranges::reverse(passes);

    RunBlockJob<2>(job, [passes](CipherBlock<2>& block) {
        InitialPermutation(block[0], block[1]);
        u32 left = std::rotl(block[0], kHeldTurn);
        u32 right = std::rotl(block[1], kHeldTurn);
        for (const RoundKeys& roundKeys : passes) RunRounds(roundKeys, left, right);
        block = {std::rotr(left, kHeldTurn), std::rotr(right, kHeldTurn)};
        FinalPermutation(block[0], block[1]);
    });
}
