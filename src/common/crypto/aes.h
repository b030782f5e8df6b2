// AES (FIPS 197) in two forms that give the same results: one with the processor's AES instructions, and a portable one
// that indexes no table by the key or the data, for processors without them. KvAesCrypt uses the first where CPUID
// offers it; tests call each form directly.
#pragma once

#include "common/crypto/block_cipher.h"
#include "common/endian.h"
#include "common/secret.h"

inline constexpr size_t kAesBlockSize = 16;
inline constexpr size_t kAesMaxRounds = 14;

// The round keys of encryption, each as the 16 bytes that are added to the state.
struct AesRoundKeys {
    size_t rounds;  // 10, 12 or 14
    std::array<std::array<u8, kAesBlockSize>, kAesMaxRounds + 1> keys;
};

// The key expansion of FIPS 197, with the S-box of the caller's form applied to the four bytes of a word.
template <class SubWord>
void ExpandAesKey(ByteSpan key, SubWord subWord, AesRoundKeys& schedule) {
    constexpr size_t kBlockWords = kAesBlockSize / 4;
    const size_t keyWords = key.size() == 16 ? 4 : key.size() == 24 ? 6 : 8;
    const size_t words = kBlockWords * (keyWords + 7);
    Secret<std::array<u32, kBlockWords*(kAesMaxRounds + 1)>> w;
    for (size_t i = 0; i < keyWords; ++i) w[i] = LoadBe<u32>(&key[4 * i]);

    // Word j of each group of keyWords words after the key; no division, which an i386 would pay dearly for each word.
    u32 roundConstant = 1;
    for (size_t first = keyWords; first < words; first += keyWords) {
        for (size_t j = 0; j < keyWords && first + j < words; ++j) {
            const size_t i = first + j;
            u32 word = w[i - 1];
            if (j == 0) {
                word = subWord(word << 8 | word >> 24) ^ roundConstant << 24;
                roundConstant = roundConstant << 1 ^ (roundConstant >> 7) * 0x11B;  // times x in the field
            } else if (keyWords > 6 && j == 4) {
                word = subWord(word);
            }
            w[i] = w[i - keyWords] ^ word;
        }
    }

    schedule.rounds = keyWords + 6;
    for (size_t i = 0; i < words; ++i) StoreBe<u32>(&schedule.keys[i / kBlockWords][4 * (i % kBlockWords)], w[i]);
}

// CPUID's answer: AES instructions and SSE2.
bool KvAesHasInstructions();
// Only where KvAesHasInstructions().
void KvAesCryptWithInstructions(ByteSpan key, const BlockJob& job);
void KvAesCryptConstantTime(ByteSpan key, const BlockJob& job);
