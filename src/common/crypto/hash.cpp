/*
 * Runs the hash algorithms behind one context type: an id picks a row of kAlgorithms, and that
 * row's Engine supplies the functions that work on the HashState inside the context. The
 * constructor starts the state, KvHashUpdate and KvHashFinal go through the engine, and the
 * destructor wipes it. KvHashGetState and KvHashSetState move the chaining value out and in, so
 * that a hash can stop at a block boundary and go on elsewhere. Ids without an engine still have a
 * row, so their sizes can be asked for; KV_HASH_RAW among them just stores a value that the caller
 * brings.
 */
#include "common/crypto/hash.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include <openssl/md5.h>
#include <openssl/ripemd.h>
#include <openssl/sha.h>

#include "common/crypto/sha3.h"
#include "common/crypto/sm3.h"
#include "common/output.h"
#include "common/secret.h"

namespace {

// CopyChainingValue reverses words to make them big-endian, and copies MD5 and RIPEMD-160 words as
// they lie in memory; both are right only on a little-endian machine.
static_assert(std::endian::native == std::endian::little);

struct RawValue {
    u32 length;
    std::array<u8, kMaxRawHashSize> bytes;
};

// Every running state begins with its chaining value, which is what is exported.
union HashState {
    RawValue raw;  // the largest comes first, so that {} clears them all
    MD5_CTX md5;
    SHA_CTX sha1;
    SHA256_CTX sha256;
    SHA512_CTX sha512;
    RIPEMD160_CTX ripemd160;
    KvSm3Context sm3;
    KvSha3Context sha3;
};
// 4 + 508 = 512 bytes. A context type that outgrows this must fail the build, since {} would no
// longer clear the whole union.
static_assert(sizeof(HashState) == sizeof(RawValue));

struct Engine {
    // Only the sponges use `digestSize`; the other engines have it fixed in their init function.
    void (*init)(HashState& state, u32 digestSize);
    void (*update)(HashState& state, ByteSpan data);
    void (*final)(HashState& state, u8* out);
    u32 (*count)(const HashState& state);
    void (*setCount)(HashState& state, u32 bytes);
    u32 bigEndianWord;  // the size of the chaining words when they are exported big-endian, else 1
};

// libcrypto counts bits in the two words Nl and Nh.
template <auto Member, auto Init, auto Update, auto Final>
constexpr Engine LibcryptoEngine(u32 bigEndianWord) {
    return {
        .init = [](HashState& state, u32) { Init(&(state.*Member)); },
        .update = [](HashState& state, ByteSpan data) { Update(&(state.*Member), data.data(), data.size()); },
        .final = [](HashState& state, u8* out) { Final(out, &(state.*Member)); },
        .count =
            [](const HashState& state) {
                const auto& ctx = state.*Member;
                // Bits to bytes across two words: the low three bits of Nh become the top of the
                // count. With 32-bit words the shift is 29, so 2^29 bytes are held as Nl = 0 and
                // Nh = 1, and 1 << 29 gives them back. The result is cut to 32 bits.
                return static_cast<u32>((ctx.Nl >> 3) | (ctx.Nh << (8 * sizeof(ctx.Nl) - 3)));
            },
        .setCount =
            [](HashState& state, u32 bytes) {
                auto& ctx = state.*Member;
                // Widened to the counter's own type before the shift, so that SHA-512's 64-bit Nl
                // keeps the bits that a u32 would lose.
                const decltype(ctx.Nl) count = bytes;
                ctx.Nl = count << 3;
                ctx.Nh = count >> (8 * sizeof(count) - 3);
            },
        .bigEndianWord = bigEndianWord,
    };
}

template <u8 Pad>
constexpr Engine kSponge = {
    .init = [](HashState& state, u32 digestSize) { KvSha3Init(state.sha3, digestSize, Pad); },
    .update = [](HashState& state, ByteSpan data) { KvSha3Update(state.sha3, data); },
    .final = [](HashState& state, u8* out) { KvSha3Final(state.sha3, out); },
    .count = [](const HashState& state) { return static_cast<u32>(state.sha3.absorbed); },
    .setCount = [](HashState& state, u32 bytes) { state.sha3.absorbed = bytes; },
    .bigEndianWord = 1,
};

// SM3 counts whole blocks, so the division drops a remainder: a count of 100 is stored as 1 block
// and read back as 64.
constexpr Engine kSm3 = {
    .init = [](HashState& state, u32) { KvSm3Init(&state.sm3); },
    .update = [](HashState& state, ByteSpan data) { KvSm3Update(&state.sm3, data.data(), Size32(data)); },
    .final = [](HashState& state, u8* out) { KvSm3Final(&state.sm3, out); },
    .count = [](const HashState& state) { return static_cast<u32>(state.sm3.blocks * kSm3BlockSize); },
    .setCount = [](HashState& state, u32 bytes) { state.sm3.blocks = bytes / kSm3BlockSize; },
    .bigEndianWord = 4,
};

constexpr Engine kMd5 = LibcryptoEngine<&HashState::md5, MD5_Init, MD5_Update, MD5_Final>(1);
constexpr Engine kSha1 = LibcryptoEngine<&HashState::sha1, SHA1_Init, SHA1_Update, SHA1_Final>(4);
constexpr Engine kSha256 = LibcryptoEngine<&HashState::sha256, SHA256_Init, SHA256_Update, SHA256_Final>(4);
// SHA-384 is SHA-512 with other initial values and a shortened digest, so it shares that member
// and exports all 64 bytes of state for a digest of 48.
constexpr Engine kSha384 = LibcryptoEngine<&HashState::sha512, SHA384_Init, SHA384_Update, SHA384_Final>(8);
constexpr Engine kSha512 = LibcryptoEngine<&HashState::sha512, SHA512_Init, SHA512_Update, SHA512_Final>(8);
constexpr Engine kRipemd160 =
    LibcryptoEngine<&HashState::ripemd160, RIPEMD160_Init, RIPEMD160_Update, RIPEMD160_Final>(1);

struct Algorithm {
    KvHashAlgId id;
    u32 blockSize;
    u32 stateSize;
    u32 digestSize;
    const Engine* engine;  // NULL for the ids that hash nothing
};

template <u8 Pad>
constexpr Algorithm Sponge(KvHashAlgId id, u32 digestSize) {
    // The block size follows from the digest size, while the exported state is the whole Keccak
    // state whatever the digest.
    return {id, KvKeccakRate(digestSize), kKeccakStateSize, digestSize, &kSponge<Pad>};
}

// KV_HASH_MD5_SHA1 has sizes, 16 + 20 = 36, but no engine: its two halves are hashed separately by
// the caller. The zeros of KV_HASH_RAW are replaced by the stored length in KvHashGetInfo.
constexpr Algorithm kAlgorithms[] = {
    {KV_HASH_MD5, 64, 16, 16, &kMd5},          {KV_HASH_SHA1, 64, 20, 20, &kSha1},
    {KV_HASH_SHA256, 64, 32, 32, &kSha256},    {KV_HASH_SHA384, 128, 64, 48, &kSha384},
    {KV_HASH_SHA512, 128, 64, 64, &kSha512},   {KV_HASH_SM3, 64, 32, 32, &kSm3},
    {KV_HASH_MD5_SHA1, 64, 36, 36, nullptr},   {KV_HASH_RIPEMD160, 64, 20, 20, &kRipemd160},
    Sponge<kSha3Pad>(KV_HASH_SHA3_224, 28),    Sponge<kSha3Pad>(KV_HASH_SHA3_256, 32),
    Sponge<kSha3Pad>(KV_HASH_SHA3_384, 48),    Sponge<kSha3Pad>(KV_HASH_SHA3_512, 64),
    Sponge<kKeccakPad>(KV_HASH_KECCAK224, 28), Sponge<kKeccakPad>(KV_HASH_KECCAK256, 32),
    Sponge<kKeccakPad>(KV_HASH_KECCAK384, 48), Sponge<kKeccakPad>(KV_HASH_KECCAK512, 64),
    {KV_HASH_RAW, 64, 0, 0, nullptr},
};

// The row returned is static, so a context may keep a reference to it for its whole life.
const Algorithm* FindAlgorithm(KvHashAlgId id) {
    const Algorithm* found = std::ranges::find(kAlgorithms, id, &Algorithm::id);
    return found == std::end(kAlgorithms) ? nullptr : found;
}

// Copies a chaining value between its form in memory and its exported form, in either direction.
void CopyChainingValue(const Algorithm& algorithm, const u8* from, u8* to) {
    // The engine must exist, which callers check first, and stateSize must be a multiple of the
    // word.
    const u32 word = algorithm.engine->bigEndianWord;
    // SHA-1's first initial word, 0x67452301, lies in memory as 01 23 45 67 and comes out as 67 45
    // 23 01. Reversing again restores it, so one loop serves both directions; with a word of 1 it
    // is a plain copy.
    for (u32 i = 0; i < algorithm.stateSize; i += word) std::reverse_copy(from + i, from + i + word, to + i);
}

u32 GetRawValue(const RawValue& raw, u8* out, u32* length) {
    // Must come first, while *length is still the capacity and not yet the length that was needed.
    if (length && *length < raw.length) std::memset(out, 0, *length);
    return KvGetBytesOut(ByteSpan(raw.bytes).first(raw.length), out, length);
}

// The size is checked before anything is written, so a refused value leaves the old one in place.
u32 SetRawValue(RawValue& raw, ByteSpan value) {
    if (value.size() > raw.bytes.size()) return KV_E_BAD_LENGTH;
    raw.length = Size32(value);
    std::ranges::copy(value, raw.bytes.begin());
    return 0;
}

}  // namespace

struct KvHashContext : NonCopyable {
    explicit KvHashContext(const Algorithm& chosen) : algorithm(chosen), engine(chosen.engine) {
        // Without an engine the state stays zero, so a new KV_HASH_RAW context holds a value of
        // length 0.
        if (engine) engine->init(state, algorithm.digestSize);
    }
    // The state can hold message bytes of an unfinished block, so the whole union is wiped,
    // whichever member was in use.
    ~KvHashContext() { KvSecureZero(&state, sizeof(state)); }

    const Algorithm& algorithm;
    const Engine* engine;
    HashState state{};
};

u32 KvHashInit(KvHashContext** out, const u8* state, KvHashAlgId hashAlgId) {
    const Algorithm* algorithm = FindAlgorithm(hashAlgId);
    if (!out || !algorithm) return KV_E_INVALID_PARAM;
    KvHashPtr ctx(new (std::nothrow) KvHashContext(*algorithm));
    if (!ctx) return KV_E_NO_MEMORY;
    // On failure the owner frees the context and *out is not touched. An id that has neither an
    // engine nor a raw value fails here when a state is given.
    if (state) KV_TRY(KvHashSetState(ctx.get(), state, 0));
    *out = ctx.release();
    return 0;
}

// KvHashInit checks `out` and picks the engine; its fresh state is then overwritten by the whole
// union, so the unfinished block and the count come along, which an export would not carry.
u32 KvHashCopy(const KvHashContext* ctx, KvHashContext** out) {
    if (!ctx) return KV_E_INVALID_PARAM;
    KV_TRY(KvHashInit(out, nullptr, ctx->algorithm.id));
    (*out)->state = ctx->state;
    return 0;
}

u32 KvHashFree(KvHashContext* ctx) {
    if (!ctx) return KV_E_INVALID_PARAM;
    delete ctx;
    return 0;
}

u32 KvHashUpdate(KvHashContext* ctx, const u8* data, u32 len) {
    return data ? KvHashUpdate(ctx, ByteSpan(data, len)) : KV_E_INVALID_PARAM;
}

u32 KvHashUpdate(KvHashContext* ctx, ByteSpan data) {
    if (!ctx || !ctx->engine) return KV_E_INVALID_PARAM;
    // An empty view may have a NULL pointer, which is kept from the engine.
    if (!data.empty()) ctx->engine->update(ctx->state, data);
    return 0;
}

// `out` must have room for the algorithm's digestSize bytes, as no capacity is passed.
u32 KvHashFinal(KvHashContext* ctx, u8* out) {
    if (!ctx || !ctx->engine || !out) return KV_E_INVALID_PARAM;
    ctx->engine->final(ctx->state, out);
    return 0;
}

u32 KvHashGetState(KvHashContext* ctx, u8* out, u32* processedBytes) {
    if (!ctx || !out) return KV_E_INVALID_PARAM;
    if (ctx->algorithm.id == KV_HASH_RAW) return GetRawValue(ctx->state.raw, out, processedBytes);
    if (!ctx->engine) return KV_E_INVALID_PARAM;

    // Read before the import below, which starts the state afresh.
    const u32 count = ctx->engine->count(ctx->state);
    CopyChainingValue(ctx->algorithm, BytesOf(ctx->state).data(), out);
    if (processedBytes) *processedBytes = count;
    // Importing what was just exported leaves the context where a receiver of the state would
    // start. After 100 bytes of SHA-256, `out` has the value after 64, the count is 100 and the 36
    // pending bytes are gone.
    return KvHashSetState(ctx, out, count);
}

u32 KvHashSetState(KvHashContext* ctx, const u8* state, u32 processedBytes) {
    if (!ctx || !state) return KV_E_INVALID_PARAM;
    if (ctx->algorithm.id == KV_HASH_RAW) return SetRawValue(ctx->state.raw, {state, processedBytes});
    if (!ctx->engine) return KV_E_INVALID_PARAM;

    // The order matters: init empties the block buffer and sets what the export lacks, such as the
    // digest length, but also resets the chaining value and count, which are therefore written
    // after it.
    ctx->engine->init(ctx->state, ctx->algorithm.digestSize);
    CopyChainingValue(ctx->algorithm, state, MutableBytesOf(ctx->state).data());
    ctx->engine->setCount(ctx->state, processedBytes);
    return 0;
}

u32 KvHashGetInfo(const KvHashContext* ctx, u32* blockSize, u32* stateSize, u32* digestSize) {
    if (!ctx) return KV_E_INVALID_PARAM;
    // A raw value has the size of what was stored: after 20 bytes, state and digest are both 20,
    // and the block size stays 64.
    const bool raw = ctx->algorithm.id == KV_HASH_RAW;
    if (blockSize) *blockSize = ctx->algorithm.blockSize;
    if (stateSize) *stateSize = raw ? ctx->state.raw.length : ctx->algorithm.stateSize;
    if (digestSize) *digestSize = raw ? ctx->state.raw.length : ctx->algorithm.digestSize;
    return 0;
}

u32 KvHashGetSizesById(KvHashAlgId hashAlgId, u32* blockSize, u32* stateSize, u32* digestSize) {
    const Algorithm* algorithm = FindAlgorithm(hashAlgId);
    if (!algorithm) return KV_E_INVALID_PARAM;
    // A throwaway context lets KvHashGetInfo answer for an id alone. Nothing is stored in it, so
    // KV_HASH_RAW gives 0 for state and digest.
    const KvHashContext ctx(*algorithm);
    return KvHashGetInfo(&ctx, blockSize, stateSize, digestSize);
}

u32 KvHashGetAlgId(const KvHashContext* ctx, KvHashAlgId* hashAlgId) {
    if (!ctx || !hashAlgId) return KV_E_INVALID_PARAM;
    *hashAlgId = ctx->algorithm.id;
    return 0;
}

u32 KvHashData(KvHashAlgId hashAlgId, const u8* data, u32 len, u8* out) {
    const Algorithm* algorithm = FindAlgorithm(hashAlgId);
    if (!algorithm || len == 0) return 0;
    KvHashContext ctx(*algorithm);
    // KvHashUpdate refuses ids without an engine and NULL data, and KvHashFinal a NULL `out`, so
    // those end as 0 too. The rows with an engine have a digest size above 0, so success cannot be
    // mistaken for failure.
    return KvHashUpdate(&ctx, data, len) == 0 && KvHashFinal(&ctx, out) == 0 ? algorithm->digestSize : 0;
}
