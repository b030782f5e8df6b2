/*
 * Pads data to a block layout and takes the padding off again. KvPadBlock asks PaddedLength for
 * the total, moves the data to its place and lets WritePadding fill the rest; KvUnpadBlock has
 * Strip narrow a view of the input to the data, then copies that out. Zero and PKCS #1 padding
 * stand before the data, PKCS #5 and ISO 9797 padding after it. Both directions work in place,
 * which is why data is moved with memmove.
 */
#include "common/crypto/padding.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/output.h"
#include "common/random.h"

namespace {

constexpr u8 kPkcs1Filler = 0xFF;
constexpr u8 kIso9797Mark = 0x80;
// The padding length is written into a byte, and a full block of padding must fit in it.
constexpr u32 kMaxPkcs5Block = 255;
constexpr size_t kMinPkcs1RandomString = 8;

constexpr bool IsPkcs1(KvPaddingType type) {
    return type == KV_PAD_PKCS1_TYPE1 || type == KV_PAD_PKCS1_TYPE2 || type == KV_PAD_PKCS1_TYPE9;
}

// 0 when the data cannot be padded so.
u64 PaddedLength(u64 len, KvPaddingType type, u32 size) {
    // RFC 8017 7.2.1: the random string has at least eight bytes, as its removal demands. The others may be empty.
    const u64 minString = type == KV_PAD_PKCS1_TYPE2 ? kMinPkcs1RandomString : 0;
    // With a size of 128, type 2 takes at most 128 - 3 - 8 = 117 bytes and the other two types
    // 125. Empty data is refused.
    if (IsPkcs1(type)) return len >= 1 && len + kPkcs1Overhead + minString <= size ? size : 0;
    // Always past `len`: for blocks of 16, 5 gives 16 and 16 gives 32. In 64 bits the sum cannot
    // wrap; `size` must not be 0.
    const u64 nextBlock = len - len % size + size;
    switch (type) {
        case KV_PAD_ZEROS: return len <= size ? size : 0;
        case KV_PAD_PKCS5: return size <= kMaxPkcs5Block ? nextBlock : 0;
        // Data that fills its blocks gets no padding at all, so 16 stays 16, but empty data
        // becomes one block.
        case KV_PAD_ISO9797: return len != 0 && len % size == 0 ? len : nextBlock;
        default: return 0;
    }
}

u32 WritePadding(KvPaddingType type, MutableByteSpan padding) {
    // For PKCS #1 this also sets the leading 00 and the separator, the first and last bytes of the
    // padding.
    std::ranges::fill(padding, type == KV_PAD_PKCS5 ? static_cast<u8>(padding.size()) : u8{0});
    if (type == KV_PAD_ISO9797 && !padding.empty()) padding[0] = kIso9797Mark;
    if (!IsPkcs1(type)) return 0;

    padding[1] = static_cast<u8>(type);
    // Leaves out 00 and the type in front and the separator behind: 11 bytes of padding hold a
    // string of 8. PaddedLength has made sure of the three bytes.
    const MutableByteSpan string = padding.subspan(2, padding.size() - kPkcs1Overhead);
    // A zero in the string would be taken for the separator on removal.
    if (type == KV_PAD_PKCS1_TYPE2) return KvGenRandomNonZero(string.data(), Size32(string));
    std::ranges::fill(string, kPkcs1Filler);
    return 0;
}

// Each of these narrows `block` to the data in it.

u32 StripZeros(ByteSpan& block, u32 size) {
    // Zeros that began the data cannot be told from padding and go too; a block of zeros becomes
    // empty.
    if (block.size() != size) return KV_E_INVALID_PARAM;
    while (!block.empty() && block.front() == 0) block = block.subspan(1);
    return 0;
}

u32 StripPkcs1(ByteSpan& block, KvPaddingType type, u32 size) {
    if (block.size() != size || size <= kPkcs1Overhead) return KV_E_INVALID_PARAM;
    // RFC 8017 7.2.2: a random string of at least eight bytes, and a message that may be empty. The other types keep
    // at least one byte of data.
    const bool random = type == KV_PAD_PKCS1_TYPE2;
    // For types 1 and 9 the last byte is left out of the search, so a separator found there does
    // not count and one byte of data remains.
    const ByteSpan rest = random ? block.subspan(2) : block.subspan(2, size - kPkcs1Overhead);
    // A decrypted block is a secret, so all of it is looked at wherever the fault or the separator lies.
    u32 bad = block[0] | (block[1] ^ type);
    // Stays 1 until the first zero byte and never returns to 1, so stringLength stops at the
    // separator. Still 1 after the loop, it means that there was none.
    u32 inString = 1;
    size_t stringLength = 0;
    for (const u8 byte : rest) {
        inString &= u32{byte != 0};
        stringLength += inString;
        bad |= inString & u32{!random} & u32{byte != kPkcs1Filler};
    }
    bad |= u32{random} & u32{stringLength < kMinPkcs1RandomString};
    if ((bad | inString) != 0) return KV_E_BAD_DATA;
    // Eight string bytes put the data at 3 + 8 = 11.
    block = block.subspan(kPkcs1Overhead + stringLength);
    return 0;
}

u32 StripPkcs5(ByteSpan& block, u32 size) {
    if (block.size() % size != 0) return KV_E_INVALID_PARAM;
    // The block is not empty, as KvUnpadBlock refuses a length of 0, so it has at least `size`
    // bytes for the loop below.
    const u32 count = block.back();
    u32 bad = u32{count == 0} | u32{count > size};
    // Runs over a whole block whatever `count` is; with a count of 3 only the last three bytes can
    // set `bad`.
    for (u32 i = 1; i <= size; ++i) bad |= u32{i <= count} & u32{block[block.size() - i] != count};
    if (bad != 0) return KV_E_BAD_DATA;
    block = block.first(block.size() - count);
    return 0;
}

u32 StripIso9797(ByteSpan& block, u32 size) {
    if (block.size() % size != 0) return KV_E_INVALID_PARAM;
    size_t end = block.size();
    while (end != 0 && block[end - 1] == 0) --end;
    // Nothing but zeros, or more zeros at the end than a block has, cannot be this padding.
    if (end == 0 || block.size() - end > size) return KV_E_BAD_DATA;
    // Without the mark the block is kept whole, since full blocks are padded with nothing.
    if (block[end - 1] == kIso9797Mark) block = block.first(end - 1);
    return 0;
}

u32 Strip(ByteSpan& block, KvPaddingType type, u32 size) {
    if (IsPkcs1(type)) return StripPkcs1(block, type, size);
    switch (type) {
        case KV_PAD_ZEROS: return StripZeros(block, size);
        case KV_PAD_PKCS5: return StripPkcs5(block, size);
        case KV_PAD_ISO9797: return StripIso9797(block, size);
        default: return KV_E_INVALID_PARAM;
    }
}

}  // namespace

u32 KvPadBlock(const u8* data, u32 len, KvPaddingType type, u32 size, u8* out, u32* outLen) {
    if ((!data && len != 0) || size == 0) return KV_E_INVALID_PARAM;
    const u64 paddedLength = PaddedLength(len, type, size);
    // A length just below 2^32 can pad to more than a u32 holds.
    if (paddedLength == 0 || !std::in_range<u32>(paddedLength)) return KV_E_INVALID_PARAM;
    const u32 total = static_cast<u32>(paddedLength);

    if (out) {
        const bool dataFirst = type == KV_PAD_PKCS5 || type == KV_PAD_ISO9797;
        // Comes before the padding is written, which could overwrite input that shares the buffer.
        // Five bytes zero-padded to 8 move to offset 3.
        if (len != 0) std::memmove(dataFirst ? out : out + (total - len), data, len);
        KV_TRY(WritePadding(type, {dataFirst ? out + len : out, total - len}));
    }
    if (outLen) *outLen = total;
    return 0;
}

u32 KvUnpadBlock(const u8* in, u32 len, KvPaddingType type, u32 size, u8* out, u32* outLen) {
    if (!in || len == 0 || size == 0) return KV_E_INVALID_PARAM;
    ByteSpan data(in, len);
    KV_TRY(Strip(data, type, size));
    // Claimed only after Strip, when the length of the data is known.
    if (outLen && type == KV_PAD_ISO9797) KV_TRY(KvClaimOutput(Size32(data), out, outLen));
    if (outLen) *outLen = Size32(data);
    if (out) std::memmove(out, data.data(), data.size());
    return 0;
}
