// AES with the AES-NI instructions. Each function that uses them says so with KV_AES_TARGET, so that the rest of the
// library runs on processors without them.
#include <emmintrin.h>
#include <wmmintrin.h>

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

KV_AES_TARGET void LoadKeys(ByteSpan key, bool decrypt, Keys& keys) {
    Secret<AesRoundKeys> schedule;
    ExpandAesKey(key, SubWord, schedule);
    keys.rounds = schedule.rounds;
    for (size_t i = 0; i <= keys.rounds; ++i) {
        keys.round[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(schedule.keys[i].data()));
    }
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

// Each block waits for the one before it. So that only one addition stands between them, the last round of a block
// adds the first key of the next one as well, and the rounds are unrolled for the key length.
template <size_t Rounds>
KV_AES_TARGET void EncryptCbc(const Keys& keys, const BlockJob& job) {
    const __m128i firstKey = keys.round[0];
    const __m128i lastAndFirstKey = _mm_xor_si128(keys.round[Rounds], firstKey);
    __m128i next = _mm_xor_si128(job.iv ? Load(job.iv) : _mm_setzero_si128(), firstKey);  // the chain, with the key
    for (size_t offset = 0; offset < job.in.size(); offset += kAesBlockSize) {
        __m128i block = _mm_xor_si128(next, Load(&job.in[offset]));
#pragma GCC unroll 16
        for (size_t round = 1; round < Rounds; ++round) block = _mm_aesenc_si128(block, keys.round[round]);
        next = _mm_aesenclast_si128(block, lastAndFirstKey);
        Store(job.out + offset, _mm_xor_si128(next, firstKey));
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
