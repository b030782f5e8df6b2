/*
 * Encrypts or decrypts a message that arrives in pieces of any size, though the cipher takes whole
 * blocks alone. An update joins the bytes kept from the last call with the new ones, runs the
 * whole blocks in place in the output and keeps the rest; the final step pads and encrypts what is
 * left, or decrypts and unpads it. The context carries key, chaining value and leftover between
 * calls. The direction is not stored, so a caller must pass the same one to each update and to the
 * final step.
 */
#include "common/crypto/cipher_context.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/crypto/cipher.h"
#include "common/crypto/padding.h"
#include "common/output.h"
#include "common/secret.h"

struct KvCipherContext {
    u32 tag;
    KvCipherAlgId algId;
    u32 blockLen;
    bool cbc;
    bool padding;
    SecretArray<kMaxCipherKeySize> key;
    SecretArray<kMaxCipherBlockSize> iv;     // the running chaining value
    SecretArray<kMaxCipherBlockSize> carry;  // input that waits for the next call
    // Below blockLen, except in a padded decryption, where one full block may wait.
    u32 carryLen;
};

namespace {

// An IV may be longer than a block: the bytes past blockLen are accepted up to this length and
// ignored.
constexpr u32 kMaxIvLength = 64;

using Block = SecretArray<kMaxCipherBlockSize>;

// Works in place, and leaves the chaining value as it was.
u32 KvCipherCtxDispatch(const KvCipherContext& ctx, bool encrypt, u8* blocks, u32 len) {
    // The by-value `len` doubles as the output capacity, and the length written back to it is
    // dropped.
    return KvCipherCrypt(len, ctx.algId, ctx.cbc, !encrypt, ctx.key.data(), ctx.iv.data(), blocks, blocks, &len);
}

// What the carry and `inLen` more bytes come to.
struct Pending {
    // The sum is made in 64 bits, so a carry plus a length near the u32 limit cannot wrap. With
    // 16-byte blocks, a carry of 5 and 30 new bytes give total 35 and whole 32.
    Pending(const KvCipherContext& ctx, u32 inLen)
        : total(u64{ctx.carryLen} + inLen), whole(total - total % ctx.blockLen) {}

    u64 total;
    u64 whole;  // in whole blocks
};

u32 ReportLength(u64 length, u32* outLen) {
    // Reached when the carry lifts a huge input over the limit: 15 + 0xFFFFFFFF bytes hold
    // 0x100000000 in whole blocks. *outLen is then left alone.
    if (!std::in_range<u32>(length)) return KV_E_BAD_LENGTH;
    *outLen = static_cast<u32>(length);
    return 0;
}

// Turns the carry and the head of `in` into `out`, and makes the tail of `in` the new carry.
u32 RunBlocks(KvCipherContext& ctx, bool encrypt, ByteSpan in, MutableByteSpan out) {
    // The input is put aside and moved before anything is written, since the output may lie over it.
    const ByteSpan tail = in.subspan(out.size() - ctx.carryLen);
    Block carry;
    std::ranges::copy(tail, carry.begin());
    // For a carry of 5, 30 new bytes and an output of 32, the first 27 bytes move to offset 5 and
    // the last 3 are the tail. Only then may the old carry fill the front, which can still be
    // unread input before the move.
    std::memmove(out.data() + ctx.carryLen, in.data(), in.size() - tail.size());
    std::copy_n(ctx.carry.begin(), ctx.carryLen, out.begin());

    Block iv;
    // The next chaining value is the last ciphertext block. Decryption overwrites it in place, so
    // it is saved first; encryption has it only afterwards.
    if (!encrypt) std::ranges::copy(out.last(ctx.blockLen), iv.begin());
    if (const u32 result = KvCipherCtxDispatch(ctx, encrypt, out.data(), Size32(out)); result != 0) {
        // The buffer holds joined input or half-finished blocks here, so it is wiped. The context
        // changes only below, after success.
        KvSecureZero(out.data(), Size32(out));
        return result;
    }
    if (encrypt) std::ranges::copy(out.last(ctx.blockLen), iv.begin());

    ctx.iv = iv;
    ctx.carry = carry;
    ctx.carryLen = Size32(tail);
    return 0;
}

}  // namespace

u32 KvCipherCtxCreate(u32 tag, KvCipherAlgId algId, u32 blockLen, const u8* key, u32 keyLen, const u8* iv, u32 ivLen,
                      u32 mode, bool padding, KvCipherContext** out) {
    if (algId == KV_CIPHER_RC4) return KV_E_NOT_SUPPORTED;
    u32 ownBlockLen = 0;
    u32 ownKeyLen = 0;
    KV_TRY(KvCipherGetParams(algId, &ownBlockLen, &ownKeyLen));
    if (!key || !out || blockLen != ownBlockLen || keyLen != ownKeyLen || ivLen > kMaxIvLength) {
        return KV_E_INVALID_PARAM;
    }
    if (mode != kCipherModeEcb && mode != kCipherModeCbc) return KV_E_INVALID_PARAM;

    auto* ctx = new (std::nothrow) KvCipherContext{tag, algId, blockLen, mode == kCipherModeCbc, padding};
    if (!ctx) return KV_E_NO_MEMORY;
    std::copy_n(key, keyLen, ctx->key.begin());
    if (iv) std::copy_n(iv, std::min(ivLen, blockLen), ctx->iv.begin());
    *out = ctx;
    return 0;
}

// Deleting NULL does nothing, so an empty handle may be passed.
void KvCipherCtxFree(KvCipherContext* ctx) {
    delete ctx;
}

u32 KvCipherCtxUpdate(KvCipherContext* ctx, bool encrypt, u8* out, u32* outLen, const u8* in, u32 inLen) {
    if (!ctx || !outLen || !in || inLen == 0) return KV_E_INVALID_PARAM;
    const Pending pending(*ctx, inLen);
    // The last block holds the padding, and an update cannot know whether more will follow. When
    // the bytes end on a block boundary, one block therefore stays back: 32 bytes give 16 and
    // leave 16 in the carry.
    const bool holdBack = !encrypt && ctx->padding && pending.whole == pending.total;
    u32 length = 0;
    // The subtraction cannot go below 0: the input is not empty, so a total on a boundary is at
    // least one block.
    KV_TRY(ReportLength(pending.whole - (holdBack ? ctx->blockLen : 0), &length));
    KV_TRY(KvClaimOutput(length, out, outLen));
    if (!out) return 0;
    if (length != 0) return RunBlocks(*ctx, encrypt, {in, inLen}, {out, length});

    // No block is ready, so the bytes just join the carry. They fit, as the total is below a
    // block, or exactly one when held back.
    std::copy_n(in, inLen, &ctx->carry[ctx->carryLen]);
    ctx->carryLen += inLen;
    return 0;
}

u32 KvCipherCtxFinal(KvCipherContext* ctx, bool encrypt, u8* out, u32* outLen) {
    if (!ctx || !outLen) return KV_E_INVALID_PARAM;
    if (!ctx->padding) return ctx->carryLen == 0 ? ReportLength(0, outLen) : KV_E_BAD_LENGTH;
    // Decryption ends with one whole block in the carry, encryption with less.
    if (encrypt == (ctx->carryLen == ctx->blockLen)) return KV_E_BAD_LENGTH;
    KV_TRY(KvClaimOutput(ctx->blockLen, out, outLen));
    if (!out) return 0;

    // Working on a copy keeps the carry intact if a later step fails.
    Block block = ctx->carry;
    if (encrypt) KV_TRY(KvPadBlock(block.data(), ctx->carryLen, KV_PAD_PKCS5, ctx->blockLen, block.data(), nullptr));
    KV_TRY(KvCipherCtxDispatch(*ctx, encrypt, block.data(), ctx->blockLen));
    u32 length = ctx->blockLen;
    if (!encrypt) KV_TRY(KvUnpadBlock(block.data(), length, KV_PAD_PKCS5, ctx->blockLen, nullptr, &length));
    return KvGetBytesOut({block.data(), length}, out, outLen);
}

// With padding the final step adds a whole block to the whole blocks pending: 20 bytes in 16-byte
// blocks give 16 + 16 = 32.
u32 KvCipherCtxUpdateLength(const KvCipherContext* ctx, u32* outLen, u32 inLen, bool final) {
    if (!ctx || !outLen) return KV_E_INVALID_PARAM;
    const Pending pending(*ctx, inLen);
    if (final && !ctx->padding && pending.whole != pending.total) return KV_E_BAD_LENGTH;
    return ReportLength(pending.whole + (final && ctx->padding ? ctx->blockLen : 0), outLen);
}

u32 KvCipherCtxFinalLength(const KvCipherContext* ctx, u32* outLen, u32 inLen, bool final) {
    if (!ctx || !outLen) return KV_E_INVALID_PARAM;
    const Pending pending(*ctx, inLen);
    if (final && pending.whole != pending.total) return KV_E_BAD_LENGTH;
    // With 32 bytes pending and no final step, the answer is 16. Asking for more than one block
    // also keeps an empty total, possible here since `inLen` may be 0, from wrapping below 0.
    const bool holdBack = !final && ctx->padding && pending.whole == pending.total && pending.total > ctx->blockLen;
    return ReportLength(pending.whole - (holdBack ? ctx->blockLen : 0), outLen);
}
