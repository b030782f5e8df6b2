// AES without tables: the state is held as bit slices, and the S-box is a circuit of logic operations, so that neither
// the key nor the data chooses which memory is read. Slice i holds bit i of each byte of two blocks.
//
// Within a slice, byte r holds row r of the state, and bit 2c + b of that byte column c of block b. ShiftRows then
// turns each byte, and MixColumns rotates whole slices.
#include <bit>

#include "common/crypto/aes.h"

namespace {

constexpr size_t kBits = 8;
constexpr size_t kLanes = 2;

using Slices = std::array<u32, kBits>;

// The S-box as the circuit of Boyar and Peralta ("A depth-16 circuit for the AES S-box", 2011): 128 logic operations,
// whose inputs u0..u7 and outputs count from the most significant bit.
constexpr void SubBytes(Slices& q) {
    const u32 u0 = q[7], u1 = q[6], u2 = q[5], u3 = q[4], u4 = q[3], u5 = q[2], u6 = q[1], u7 = q[0];

    // The linear layer on top.
    const u32 t1 = u0 ^ u3, t2 = u0 ^ u5, t3 = u0 ^ u6, t4 = u3 ^ u5, t5 = u4 ^ u6, t6 = t1 ^ t5, t7 = u1 ^ u2;
    const u32 t8 = u7 ^ t6, t9 = u7 ^ t7, t10 = t6 ^ t7, t11 = u1 ^ u5, t12 = u2 ^ u5, t13 = t3 ^ t4, t14 = t6 ^ t11;
    const u32 t15 = t5 ^ t11, t16 = t5 ^ t12, t17 = t9 ^ t16, t18 = u3 ^ u7, t19 = t7 ^ t18, t20 = t1 ^ t19;
    const u32 t21 = u6 ^ u7, t22 = t7 ^ t21, t23 = t2 ^ t22, t24 = t2 ^ t10, t25 = t20 ^ t17, t26 = t3 ^ t16;
    const u32 t27 = t1 ^ t12;

    // The inversion in the field, in the middle.
    const u32 m1 = t13 & t6, m2 = t23 & t8, m3 = t14 ^ m1, m4 = t19 & u7, m5 = m4 ^ m1, m6 = t3 & t16, m7 = t22 & t9;
    const u32 m8 = t26 ^ m6, m9 = t20 & t17, m10 = m9 ^ m6, m11 = t1 & t15, m12 = t4 & t27, m13 = m12 ^ m11;
    const u32 m14 = t2 & t10, m15 = m14 ^ m11, m16 = m3 ^ m2, m17 = m5 ^ t24, m18 = m8 ^ m7, m19 = m10 ^ m15;
    const u32 m20 = m16 ^ m13, m21 = m17 ^ m15, m22 = m18 ^ m13, m23 = m19 ^ t25, m24 = m22 ^ m23, m25 = m22 & m20;
    const u32 m26 = m21 ^ m25, m27 = m20 ^ m21, m28 = m23 ^ m25, m29 = m28 & m27, m30 = m26 & m24, m31 = m20 & m23;
    const u32 m32 = m27 & m31, m33 = m27 ^ m25, m34 = m21 & m22, m35 = m24 & m34, m36 = m24 ^ m25, m37 = m21 ^ m29;
    const u32 m38 = m32 ^ m33, m39 = m23 ^ m30, m40 = m35 ^ m36, m41 = m38 ^ m40, m42 = m37 ^ m39, m43 = m37 ^ m38;
    const u32 m44 = m39 ^ m40, m45 = m42 ^ m41, m46 = m44 & t6, m47 = m40 & t8, m48 = m39 & u7, m49 = m43 & t16;
    const u32 m50 = m38 & t9, m51 = m37 & t17, m52 = m42 & t15, m53 = m45 & t27, m54 = m41 & t10, m55 = m44 & t13;
    const u32 m56 = m40 & t23, m57 = m39 & t19, m58 = m43 & t3, m59 = m38 & t22, m60 = m37 & t20, m61 = m42 & t1;
    const u32 m62 = m45 & t4, m63 = m41 & t2;

    // The linear layer at the bottom, with the affine map.
    const u32 l0 = m61 ^ m62, l1 = m50 ^ m56, l2 = m46 ^ m48, l3 = m47 ^ m55, l4 = m54 ^ m58, l5 = m49 ^ m61;
    const u32 l6 = m62 ^ l5, l7 = m46 ^ l3, l8 = m51 ^ m59, l9 = m52 ^ m53, l10 = m53 ^ l4, l11 = m60 ^ l2;
    const u32 l12 = m48 ^ m51, l13 = m50 ^ l0, l14 = m52 ^ m61, l15 = m55 ^ l1, l16 = m56 ^ l0, l17 = m57 ^ l1;
    const u32 l18 = m58 ^ l8, l19 = m63 ^ l4, l20 = l0 ^ l1, l21 = l1 ^ l7, l22 = l3 ^ l12, l23 = l18 ^ l2;
    const u32 l24 = l15 ^ l9, l25 = l6 ^ l10, l26 = l7 ^ l9, l27 = l8 ^ l10, l28 = l11 ^ l14, l29 = l11 ^ l17;

    q[7] = l6 ^ l24;
    q[6] = ~(l16 ^ l26);
    q[5] = ~(l19 ^ l28);
    q[4] = l6 ^ l21;
    q[3] = l20 ^ l22;
    q[2] = l25 ^ l29;
    q[1] = ~(l13 ^ l27);
    q[0] = ~(l6 ^ l23);
}

// The inverse of the affine map of the S-box: y -> (y <<< 1) ^ (y <<< 3) ^ (y <<< 6) ^ 0x05. The S-box is the affine
// map after the inversion, so the inverse S-box is the S-box between two of these.
constexpr void InverseAffine(Slices& q) {
    const Slices y = q;
    for (size_t i = 0; i < kBits; ++i) q[i] = y[(i + 7) % kBits] ^ y[(i + 5) % kBits] ^ y[(i + 2) % kBits];
    q[0] = ~q[0];
    q[2] = ~q[2];
}

constexpr void InvSubBytes(Slices& q) {
    InverseAffine(q);
    SubBytes(q);
    InverseAffine(q);
}

// The definition that the circuit must meet: the inverse in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1, then the affine
// map.
constexpr std::array<u8, 256> kReferenceSbox = [] {
    const auto multiply = [](u32 a, u32 b) {
        u32 product = 0;
        for (; b != 0; b >>= 1) {
            product ^= (b & 1) * a;
            a = (a << 1) ^ ((a >> 7) * 0x11B);
        }
        return product;
    };
    std::array<u8, 256> box{};
    for (u32 x = 0; x < box.size(); ++x) {
        u32 inverse = x;  // x^254
        for (int i = 0; i < 6; ++i) inverse = multiply(multiply(inverse, inverse), x);
        const u8 b = static_cast<u8>(multiply(inverse, inverse));
        box[x] = static_cast<u8>(b ^ std::rotl(b, 1) ^ std::rotl(b, 2) ^ std::rotl(b, 3) ^ std::rotl(b, 4) ^ 0x63);
    }
    return box;
}();

constexpr std::array<u8, 256> kReferenceInverseSbox = [] {
    std::array<u8, 256> box{};
    for (size_t x = 0; x < box.size(); ++x) box[kReferenceSbox[x]] = static_cast<u8>(x);
    return box;
}();

// Runs `transform` on all 256 bytes, 32 to a slice, and compares each result with `expected`.
template <class Transform>
constexpr bool MeetsEveryByte(Transform transform, const std::array<u8, 256>& expected) {
    for (u32 first = 0; first < expected.size(); first += 32) {
        Slices q{};
        for (u32 j = 0; j < 32; ++j) {
            for (size_t i = 0; i < kBits; ++i) q[i] |= ((first + j) >> i & 1) << j;
        }
        transform(q);
        for (u32 j = 0; j < 32; ++j) {
            u32 out = 0;
            for (size_t i = 0; i < kBits; ++i) out |= (q[i] >> j & 1) << i;
            if (out != expected[first + j]) return false;
        }
    }
    return true;
}
static_assert(MeetsEveryByte(SubBytes, kReferenceSbox));
static_assert(MeetsEveryByte(InvSubBytes, kReferenceInverseSbox));

// Row r moves r columns to the left: its byte turns right by 2r bits.
void ShiftRows(Slices& q) {
    for (u32& x : q) {
        x = (x & 0x000000FF) | (x & 0x0000FC00) >> 2 | (x & 0x00000300) << 6 | (x & 0x00F00000) >> 4 |
            (x & 0x000F0000) << 4 | (x & 0xC0000000) >> 6 | (x & 0x3F000000) << 2;
    }
}

void InvShiftRows(Slices& q) {
    for (u32& x : q) {
        x = (x & 0x000000FF) | (x & 0x00003F00) << 2 | (x & 0x0000C000) >> 6 | (x & 0x00F00000) >> 4 |
            (x & 0x000F0000) << 4 | (x & 0xFC000000) >> 2 | (x & 0x03000000) << 6;
    }
}

// Every byte times x: the top bit comes back as the polynomial 0x1B.
Slices TimesX(const Slices& y) {
    return {y[7], y[0] ^ y[7], y[1], y[2] ^ y[7], y[3] ^ y[7], y[4], y[5], y[6]};
}

// A byte a, with b, c and d below it in its column (rows wrap around), becomes 2a + 3b + c + d = 2(a + b) + b + (c +
// d). Turning a slice right by 8 bits brings each row the one below it.
void MixColumns(Slices& q) {
    Slices below;
    Slices pair;
    for (size_t i = 0; i < kBits; ++i) {
        below[i] = std::rotr(q[i], 8);
        pair[i] = q[i] ^ below[i];
    }
    const Slices twice = TimesX(pair);
    for (size_t i = 0; i < kBits; ++i) q[i] = twice[i] ^ below[i] ^ std::rotr(pair[i], 16);
}

// InvMixColumns is MixColumns after the multiplication of each column by 4x^2 + 5 (Daemen and Rijmen, "The Design of
// Rijndael", 4.1.3): a becomes 5a + 4c = a + 4(a + c).
void InvMixColumns(Slices& q) {
    Slices opposite;
    for (size_t i = 0; i < kBits; ++i) opposite[i] = q[i] ^ std::rotr(q[i], 16);
    const Slices fourTimes = TimesX(TimesX(opposite));
    for (size_t i = 0; i < kBits; ++i) q[i] ^= fourTimes[i];
    MixColumns(q);
}

void AddRoundKey(Slices& q, const Slices& key) {
    for (size_t i = 0; i < kBits; ++i) q[i] ^= key[i];
}

// Word 2c + b holds column c of block b, one row to a byte. In each byte lane the 8 x 8 bits of the eight words are
// transposed, which makes word i the slice of bit i; doing it again undoes it.
void Transpose(Slices& w) {
    for (size_t k = 0; k < kBits; k += 2) SwapMove(w[k], w[k + 1], 1, 0x55555555);
    for (const size_t k : {0U, 1U, 4U, 5U}) SwapMove(w[k], w[k + 2], 2, 0x33333333);
    for (size_t k = 0; k < 4; ++k) SwapMove(w[k], w[k + 4], 4, 0x0F0F0F0F);
}

Slices ToSlices(const u8* first, const u8* second) {
    Slices w;
    for (size_t c = 0; c < 4; ++c) {
        w[2 * c] = LoadLe<u32>(first + 4 * c);
        w[2 * c + 1] = LoadLe<u32>(second + 4 * c);
    }
    Transpose(w);
    return w;
}

void FromSlices(Slices w, u8* first, u8* second) {
    Transpose(w);
    for (size_t c = 0; c < 4; ++c) {
        StoreLe<u32>(first + 4 * c, w[2 * c]);
        StoreLe<u32>(second + 4 * c, w[2 * c + 1]);
    }
}

u32 SubWord(u32 word) {
    Slices q{};
    for (size_t i = 0; i < kBits; ++i) {
        for (size_t j = 0; j < 4; ++j) q[i] |= (word >> (8 * j + i) & 1) << j;
    }
    SubBytes(q);
    u32 result = 0;
    for (size_t i = 0; i < kBits; ++i) {
        for (size_t j = 0; j < 4; ++j) result |= (q[i] >> j & 1) << (8 * j + i);
    }
    return result;
}

struct SlicedKeys {
    size_t rounds;
    std::array<Slices, kAesMaxRounds + 1> round;  // the same key for both blocks
};

void LoadKeys(ByteSpan key, SlicedKeys& keys) {
    Secret<AesRoundKeys> schedule;
    ExpandAesKey(key, SubWord, schedule);
    keys.rounds = schedule.rounds;
    for (size_t i = 0; i <= keys.rounds; ++i)
        keys.round[i] = ToSlices(schedule.keys[i].data(), schedule.keys[i].data());
}

void Encrypt(const SlicedKeys& keys, Slices& q) {
    AddRoundKey(q, keys.round[0]);
    for (size_t round = 1; round < keys.rounds; ++round) {
        SubBytes(q);
        ShiftRows(q);
        MixColumns(q);
        AddRoundKey(q, keys.round[round]);
    }
    SubBytes(q);
    ShiftRows(q);
    AddRoundKey(q, keys.round[keys.rounds]);
}

void Decrypt(const SlicedKeys& keys, Slices& q) {
    AddRoundKey(q, keys.round[keys.rounds]);
    for (size_t round = keys.rounds - 1; round > 0; --round) {
        InvShiftRows(q);
        InvSubBytes(q);
        AddRoundKey(q, keys.round[round]);
        InvMixColumns(q);
    }
    InvShiftRows(q);
    InvSubBytes(q);
    AddRoundKey(q, keys.round[0]);
}

}  // namespace

void KvAesCryptConstantTime(ByteSpan key, const BlockJob& job) {
    Secret<SlicedKeys> keys;
    LoadKeys(key, keys);
    RunBlockJobInLanes<kAesBlockSize, kLanes>(job, [&keys, &job](u8* blocks, size_t count) {
        // A lone block goes with a copy of itself.
        u8* second = count == kLanes ? blocks + kAesBlockSize : blocks;
        Secret<Slices> q(ToSlices(blocks, second));
        if (job.decrypt) {
            Decrypt(keys, q);
        } else {
            Encrypt(keys, q);
        }
        FromSlices(q, blocks, second);
    });
}
