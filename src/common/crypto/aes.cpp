#include <algorithm>
#include <bit>

#include "common/crypto/block_cipher.h"
#include "common/secret.h"

namespace {

constexpr size_t kMaxRounds = 14;

using Block = CipherBlock<4>;
using Sbox = std::array<u8, 256>;

// The product in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
constexpr u8 Multiply(u32 a, u32 b) {
    u32 product = 0;
    for (; b != 0; b >>= 1) {
        product ^= (b & 1) * a;
        a = (a << 1) ^ ((a >> 7) * 0x11B);
    }
    return static_cast<u8>(product);
}

// The inverse in the field, then the affine map. The powers of 3 are all the elements but 0.
constexpr Sbox kSbox = [] {
    constexpr u8 kAffineConstant = 0x63;
    std::array<u8, 255> powers{1};
    for (size_t i = 1; i < powers.size(); ++i) powers[i] = Multiply(powers[i - 1], 3);
    Sbox box{kAffineConstant};
    for (size_t i = 0; i < powers.size(); ++i) {
        const u8 b = powers[(powers.size() - i) % powers.size()];
        box[powers[i]] = static_cast<u8>(b ^ std::rotl(b, 1) ^ std::rotl(b, 2) ^ std::rotl(b, 3) ^ std::rotl(b, 4) ^
                                         kAffineConstant);
    }
    return box;
}();

constexpr Sbox kInverseSbox = [] {
    Sbox box{};
    for (size_t i = 0; i < box.size(); ++i) box[kSbox[i]] = static_cast<u8>(i);
    return box;
}();

struct Tables {
    std::array<std::array<u32, 256>, 4> round;  // the S-box followed by MixColumns, for each row
    Sbox lastRound;
};

constexpr Tables MakeTables(const Sbox& box, const std::array<u8, 4>& mixColumn) {
    Tables tables{.lastRound = box};
    for (size_t value = 0; value < box.size(); ++value) {
        u32 column = 0;
        for (const u8 factor : mixColumn) column = column << 8 | Multiply(box[value], factor);
        for (size_t row = 0; row < 4; ++row) tables.round[row][value] = std::rotr(column, static_cast<int>(8 * row));
    }
    return tables;
}

constexpr Tables kEncryptTables = MakeTables(kSbox, {2, 1, 1, 3});
constexpr Tables kDecryptTables = MakeTables(kInverseSbox, {14, 9, 13, 11});

struct Schedule {
    size_t rounds;
    std::array<Block, kMaxRounds + 1> keys;
};

u32 SubWord(u32 word) {
    u32 result = 0;
    for (size_t i = 0; i < 4; ++i) result = result << 8 | kSbox[ByteOf(word, i)];
    return result;
}

void ExpandKey(ByteSpan key, Schedule& schedule) {
    const size_t keyWords = key.size() == 16 ? 4 : key.size() == 24 ? 6 : 8;
    const auto w = [&schedule](size_t i) -> u32& { return schedule.keys[i / 4][i % 4]; };
    schedule.rounds = keyWords + 6;
    for (size_t i = 0; i < keyWords; ++i) w(i) = LoadBe<u32>(&key[4 * i]);

    u8 roundConstant = 1;
    for (size_t i = keyWords; i < 4 * (schedule.rounds + 1); ++i) {
        u32 word = w(i - 1);
        if (i % keyWords == 0) {
            word = SubWord(std::rotl(word, 8)) ^ (u32{roundConstant} << 24);
            roundConstant = Multiply(roundConstant, 2);
        } else if (keyWords > 6 && i % keyWords == 4) {
            word = SubWord(word);
        }
        w(i) = w(i - keyWords) ^ word;
    }
}

// The keys of the "equivalent inverse cipher", with which decryption has the shape of encryption.
void InvertSchedule(Schedule& schedule) {
    std::ranges::reverse(std::span(schedule.keys).first(schedule.rounds + 1));
    for (size_t round = 1; round < schedule.rounds; ++round) {
        for (u32& word : schedule.keys[round]) {
            u32 mixed = 0;
            for (size_t row = 0; row < 4; ++row) mixed ^= kDecryptTables.round[row][kSbox[ByteOf(word, row)]];
            word = mixed;
        }
    }
}

// ShiftRows, the look-up and AddRoundKey. Row r comes from the column `Shift * r` further on.
template <size_t Shift, class LookUp>
[[gnu::always_inline]] inline Block Round(const Block& in, const Block& key, LookUp lookUp) {
    Block out = key;
    Unroll<4>([&](auto column) KV_INLINE {
        Unroll<4>([&](auto row) KV_INLINE { out[column] ^= lookUp(row, ByteOf(in[(column + Shift * row) % 4], row)); });
    });
    return out;
}

template <const Tables& Table, size_t Shift>
void CryptBlock(const Schedule& schedule, Block& block) {
    Block state;
    Unroll<4>([&](auto i) KV_INLINE { state[i] = block[i] ^ schedule.keys[0][i]; });
    for (size_t round = 1; round < schedule.rounds; ++round) {
        state = Round<Shift>(state, schedule.keys[round], [](size_t row, u8 byte) { return Table.round[row][byte]; });
    }
    block = Round<Shift>(state, schedule.keys[schedule.rounds],
                         [](size_t row, u8 byte) { return u32{Table.lastRound[byte]} << (24 - 8 * row); });
}

}  // namespace

void KvAesCrypt(ByteSpan key, const BlockJob& job) {
    Secret<Schedule> schedule;
    ExpandKey(key, schedule);
    if (job.decrypt) InvertSchedule(schedule);
    const auto crypt = job.decrypt ? CryptBlock<kDecryptTables, 3> : CryptBlock<kEncryptTables, 1>;
    RunBlockJob<4>(job, [&](Block& block) { crypt(schedule, block); });
}
