// AES with the AES-NI instructions. Each function that uses them says so with KV_AES_TARGET, so that the rest of the
// library runs on processors without them.
#include <emmintrin.h>
#include <wmmintrin.h>
#include <utility>

#include "common/crypto/aes.h"

#define KV_AES_TARGET __attribute__((target("aes,sse2")))

namespace {

// Up to four blocks go through the rounds side by side, which hides the latency of each instruction.
constexpr size_t kLanes = 4;

struct Keys {
    size_t rounds;
    __m128i round[kAesMaxRounds + 1];
};

// AESKEYGENASSIST puts the S-box of its second word into its first.
KV_AES_TARGET u32 SubWord(u32 word) {
    const __m128i words = _mm_set_epi32(0, 0, static_cast<int>(word), 0);
    return static_cast<u32>(_mm_cvtsi128_si32(_mm_aeskeygenassist_si128(words, 0)));
}

// The next round key of a 128-bit key: AESKEYGENASSIST gives the last word turned, through the S-box and with the
// round constant, which the shuffle copies into every word, and two shifted additions give each word of the key the
// sum of those before it.
template <int RoundConstant>
KV_AES_TARGET inline __m128i NextKey128(__m128i key) {
    const __m128i last = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(key, RoundConstant), 0xFF);
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 8));
    return _mm_xor_si128(key, last);
}

constexpr std::array<int, 10> kRoundConstants128 = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};

template <size_t... I>
KV_AES_TARGET inline void ExpandKey128(Keys& keys, std::index_sequence<I...> /*rounds*/) {
    ((keys.round[I + 1] = NextKey128<kRoundConstants128[I]>(keys.round[I])), ...);
}

// 128-bit keys, the most common, expand in registers; the longer ones go through the words of FIPS 197.
KV_AES_TARGET void ExpandKeys(ByteSpan key, Keys& keys) {
    if (key.size() == 16) {
        keys.rounds = kRoundConstants128.size();
        keys.round[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.data()));
        ExpandKey128(keys, std::make_index_sequence<kRoundConstants128.size()>());
        return;
    }
    Secret<AesRoundKeys> schedule;
    ExpandAesKey(key, SubWord, schedule);
    keys.rounds = schedule.rounds;
    for (size_t i = 0; i <= keys.rounds; ++i) {
        keys.round[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(schedule.keys[i].data()));
    }
}

KV_AES_TARGET void LoadKeys(ByteSpan key, bool decrypt, Keys& keys) {
    ExpandKeys(key, keys);
    if (!decrypt) return;
    // The keys of the "equivalent inverse cipher", with which decryption has the shape of encryption.
    for (size_t i = 0, j = keys.rounds; i < j; ++i, --j) std::swap(keys.round[i], keys.round[j]);
    for (size_t i = 1; i < keys.rounds; ++i) keys.round[i] = _mm_aesimc_si128(keys.round[i]);
}

KV_AES_TARGET __m128i Load(const u8* in) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
}

KV_AES_TARGET void Store(u8* out, __m128i block) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
}

template <bool Decrypt, size_t Count>
KV_AES_TARGET inline void Crypt(const Keys& keys, __m128i (&blocks)[Count]) {
    for (__m128i& block : blocks) block = _mm_xor_si128(block, keys.round[0]);
    for (size_t round = 1; round < keys.rounds; ++round) {
        for (__m128i& block : blocks) {
            block = Decrypt ? _mm_aesdec_si128(block, keys.round[round]) : _mm_aesenc_si128(block, keys.round[round]);
        }
    }
    for (__m128i& block : blocks) {
        block = Decrypt ? _mm_aesdeclast_si128(block, keys.round[keys.rounds])
                        : _mm_aesenclast_si128(block, keys.round[keys.rounds]);
    }
}

// Each block waits for the one before it, so nothing but the rounds should stand between them. The last round adds
// its key only at its end, so it can add the first key and the next plaintext block as well: what it gives is then the
// input of the next block's first round, and the ciphertext comes from it beside the chain. The rounds are unrolled
// for the key length.
template <size_t Rounds>
KV_AES_TARGET void EncryptCbc(const Keys& keys, const BlockJob& job) {
    if (job.in.empty()) return;
    const __m128i firstKey = keys.round[0];
    const __m128i iv = job.iv ? Load(job.iv) : _mm_setzero_si128();
    const size_t lastOffset = job.in.size() - kAesBlockSize;
    __m128i state = _mm_xor_si128(_mm_xor_si128(iv, firstKey), Load(&job.in[0]));
    for (size_t offset = 0;; offset += kAesBlockSize) {
        // Read before the block at `offset` is written, which may be the input.
        const __m128i nextPlain = offset < lastOffset ? Load(&job.in[offset + kAesBlockSize]) : _mm_setzero_si128();
        const __m128i added = _mm_xor_si128(firstKey, nextPlain);
#pragma GCC unroll 16
        for (size_t round = 1; round < Rounds; ++round) state = _mm_aesenc_si128(state, keys.round[round]);
        state = _mm_aesenclast_si128(state, _mm_xor_si128(keys.round[Rounds], added));
        Store(job.out + offset, _mm_xor_si128(state, added));
        if (offset == lastOffset) return;
    }
}

KV_AES_TARGET void EncryptCbc(const Keys& keys, const BlockJob& job) {
    if (keys.rounds == 10) {
        EncryptCbc<10>(keys, job);
    } else if (keys.rounds == 12) {
        EncryptCbc<12>(keys, job);
    } else {
        EncryptCbc<14>(keys, job);
    }
}

// Reads `Count` blocks before it writes any, so that `out` may be the input.
template <bool Decrypt, size_t Count>
KV_AES_TARGET inline void CryptGroup(const Keys& keys, const BlockJob& job, size_t offset, __m128i& chain) {
    __m128i blocks[Count];
    __m128i inputs[Count];
    for (size_t i = 0; i < Count; ++i) blocks[i] = inputs[i] = Load(&job.in[offset + i * kAesBlockSize]);
    Crypt<Decrypt>(keys, blocks);
    if (job.cbc) {
        for (size_t i = 0; i < Count; ++i) {
            blocks[i] = _mm_xor_si128(blocks[i], i == 0 ? chain : inputs[i - 1]);
        }
        chain = inputs[Count - 1];
    }
    for (size_t i = 0; i < Count; ++i) Store(job.out + offset + i * kAesBlockSize, blocks[i]);
}

// ECB, and CBC decryption, where the blocks do not wait for each other.
template <bool Decrypt>
KV_AES_TARGET void CryptBlocks(const Keys& keys, const BlockJob& job) {
    __m128i chain = job.iv ? Load(job.iv) : _mm_setzero_si128();
    size_t offset = 0;
    for (; job.in.size() - offset >= kLanes * kAesBlockSize; offset += kLanes * kAesBlockSize) {
        CryptGroup<Decrypt, kLanes>(keys, job, offset, chain);
    }
    for (; offset < job.in.size(); offset += kAesBlockSize) CryptGroup<Decrypt, 1>(keys, job, offset, chain);
}

}  // namespace

// A 32-bit caller may leave the stack aligned to 4 bytes only, where SSE keeps its values at 16.
KV_AES_TARGET __attribute__((force_align_arg_pointer)) void KvAesCryptWithInstructions(ByteSpan key,
                                                                                       const BlockJob& job) {
    Keys keys;
    LoadKeys(key, job.decrypt, keys);
    if (job.cbc && !job.decrypt) {
        EncryptCbc(keys, job);
    } else if (job.decrypt) {
        CryptBlocks<true>(keys, job);
    } else {
        CryptBlocks<false>(keys, job);
    }
    KvSecureZero(&keys, sizeof(keys));
}
