// AES with the AES-NI instructions. Each function that uses them says so with KV_AES_TARGET, so that the rest of the
// library runs on processors without them.
#include <emmintrin.h>
#include <wmmintrin.h>
#include <utility>

#include "common/crypto/aes.h"

#define KV_AES_TARGET __attribute__((target("aes,sse2")))
// For the steps of the rounds, which must be inlined for their blocks to stay in registers.
#define KV_AES_INLINE __attribute__((target("aes,sse2"), always_inline)) inline

namespace {

// Blocks that go through the rounds side by side, so that the processor always has a round to start while the others
// take their time. Seven and the round key fill the eight registers of a 32-bit build; CBC decryption needs one more
// for the block before.
constexpr size_t kEcbLanes = 7;
constexpr size_t kCbcLanes = 6;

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

// One round of each block. The blocks are named by constants, so that they stay in registers.
template <bool Decrypt, size_t Count, size_t... Lane>
KV_AES_INLINE void Round(__m128i (&blocks)[Count], __m128i key, std::index_sequence<Lane...> /*lanes*/) {
    ((blocks[Lane] = Decrypt ? _mm_aesdec_si128(blocks[Lane], key) : _mm_aesenc_si128(blocks[Lane], key)), ...);
}

// The rounds between the first key and the last, unrolled.
template <bool Decrypt, size_t Count, size_t... Index>
KV_AES_INLINE void MiddleRounds(const Keys& keys, __m128i (&blocks)[Count], std::index_sequence<Index...> /*rounds*/) {
    (Round<Decrypt>(blocks, keys.round[Index + 1], std::make_index_sequence<Count>()), ...);
}

template <bool Decrypt>
KV_AES_INLINE __m128i LastRound(__m128i block, __m128i key) {
    return Decrypt ? _mm_aesdeclast_si128(block, key) : _mm_aesenclast_si128(block, key);
}

// `Count` blocks side by side, which hides the latency of each instruction. All are read before any is written, so
// that `out` may be the input. In CBC decryption the last round adds the block before with its key.
template <bool Decrypt, bool Cbc, size_t Rounds, size_t Count, size_t... Lane>
KV_AES_INLINE void CryptGroup(const Keys& keys, const u8* in, u8* out, __m128i& chain,
                              std::index_sequence<Lane...> /*lanes*/) {
    __m128i blocks[Count];
    ((blocks[Lane] = _mm_xor_si128(Load(in + Lane * kAesBlockSize), keys.round[0])), ...);
    // CBC reads the blocks again at the end, rather than hold them where the rounds need every register.
    if constexpr (Cbc) asm("" ::: "memory");
    MiddleRounds<Decrypt>(keys, blocks, std::make_index_sequence<Rounds - 1>());
    const __m128i lastKey = keys.round[Rounds];
    if constexpr (Cbc) {
        ((blocks[Lane] = LastRound<Decrypt>(
              blocks[Lane], _mm_xor_si128(lastKey, Lane == 0 ? chain : Load(in + (Lane - 1) * kAesBlockSize)))),
         ...);
        chain = Load(in + (Count - 1) * kAesBlockSize);
    } else {
        ((blocks[Lane] = LastRound<Decrypt>(blocks[Lane], lastKey)), ...);
    }
    (Store(out + Lane * kAesBlockSize, blocks[Lane]), ...);
}

// The last blocks, fewer than a group, side by side as well.
template <bool Decrypt, bool Cbc, size_t Rounds, size_t... Less>
KV_AES_INLINE void CryptRest(const Keys& keys, const u8* in, u8* out, __m128i& chain, size_t blocks,
                             std::index_sequence<Less...> /*counts*/) {
    const auto crypt = [&]<size_t Count>(std::integral_constant<size_t, Count> /*count*/) KV_AES_TARGET {
        CryptGroup<Decrypt, Cbc, Rounds, Count>(keys, in, out, chain, std::make_index_sequence<Count>());
    };
    ((blocks == Less + 1 ? crypt(std::integral_constant<size_t, Less + 1>()) : void()), ...);
}

// ECB, and CBC decryption, where the blocks do not wait for each other.
template <bool Decrypt, bool Cbc, size_t Rounds>
KV_AES_TARGET void CryptBlocks(const Keys& keys, const BlockJob& job) {
    __m128i chain = job.iv ? Load(job.iv) : _mm_setzero_si128();
    constexpr size_t kLanes = Cbc ? kCbcLanes : kEcbLanes;
    constexpr size_t kGroupSize = kLanes * kAesBlockSize;
    const u8* in = job.in.data();
    u8* out = job.out;
    size_t left = job.in.size();
    for (; left >= kGroupSize; left -= kGroupSize, in += kGroupSize, out += kGroupSize) {
        CryptGroup<Decrypt, Cbc, Rounds, kLanes>(keys, in, out, chain, std::make_index_sequence<kLanes>());
    }
    CryptRest<Decrypt, Cbc, Rounds>(keys, in, out, chain, left / kAesBlockSize, std::make_index_sequence<kLanes - 1>());
}

template <bool Decrypt, bool Cbc>
KV_AES_TARGET void CryptBlocks(const Keys& keys, const BlockJob& job) {
    if (keys.rounds == 10) {
        CryptBlocks<Decrypt, Cbc, 10>(keys, job);
    } else if (keys.rounds == 12) {
        CryptBlocks<Decrypt, Cbc, 12>(keys, job);
    } else {
        CryptBlocks<Decrypt, Cbc, 14>(keys, job);
    }
}

}  // namespace

// A 32-bit caller may leave the stack aligned to 4 bytes only, where SSE keeps its values at 16.
KV_AES_TARGET __attribute__((force_align_arg_pointer)) void KvAesCryptWithInstructions(ByteSpan key,
                                                                                       const BlockJob& job) {
    Keys keys;
    LoadKeys(key, job.decrypt, keys);
    if (job.cbc && !job.decrypt) {
        EncryptCbc(keys, job);
    } else if (job.cbc) {
        CryptBlocks<true, true>(keys, job);
    } else if (job.decrypt) {
        CryptBlocks<true, false>(keys, job);
    } else {
        CryptBlocks<false, false>(keys, job);
    }
    KvSecureZero(&keys, sizeof(keys));
}
