#include "common/asn1/ecc_signature.h"

#include <algorithm>

#include <kvtoken/keys.h>

#include "common/asn1/der.h"
#include "common/byte_cursor.h"
#include "common/output.h"

namespace {

constexpr u32 kMaxHalf = KV_ECC_FIELD_BYTES;

constexpr u8 kLongLengthBit = 0x80;
constexpr u8 kSignBit = 0x80;

// Reads an element with a one-byte tag in its one DER encoding, the shortest length form, and moves `der` past it.
bool ReadStrictElement(ByteSpan& der, u8 tag, ByteSpan& value) {
    if (der.size() < 2 || der[0] != tag) return false;
    size_t length = der[1];
    size_t headerLength = 2;
    if (length >= kLongLengthBit) {
        // Two length bytes hold the longest signature; a long form is for 128 bytes and more, without leading zeros.
        const size_t count = length - kLongLengthBit;
        if (count == 0 || count > 2 || der.size() < headerLength + count || der[headerLength] == 0) return false;
        length = 0;
        for (const u8 byte : der.subspan(headerLength, count)) length = length << 8 | byte;
        headerLength += count;
        if (length < kLongLengthBit) return false;
    }
    if (der.size() - headerLength < length) return false;
    value = der.subspan(headerLength, length);
    der = der.subspan(headerLength + length);
    return true;
}

// A positive INTEGER in its shortest form, given without the zero that keeps its sign.
bool ReadPositiveInteger(ByteSpan& der, ByteSpan& number) {
    ByteSpan value;
    if (!ReadStrictElement(der, kDerInteger, value) || value.empty() || (value[0] & kSignBit) != 0) return false;
    if (value[0] == 0) {
        if (value.size() == 1 || (value[1] & kSignBit) == 0) return false;
        value = value.subspan(1);
    }
    number = value;
    return true;
}

u32 WriteHalves(ByteSpan r, ByteSpan s, u32 half, u8* out, u32* outLen) {
    KV_TRY(KvClaimOutput(2 * half, out, outLen));
    if (out) ByteWriter({out, 2 * half}).Fill(0, half - r.size()).Put(r).Fill(0, half - s.size()).Put(s);
    return 0;
}

}  // namespace

u32 KvEccSigDerToRaw(const u8* der, u32 len, u8* out, u32* outLen) {
    if (!der || !outLen) return KV_E_INVALID_PARAM;
    ByteSpan rest(der, len);
    ByteSpan sequence;
    ByteSpan r;
    ByteSpan s;
    if (!ReadStrictElement(rest, kDerSequence, sequence) || !rest.empty() || !ReadPositiveInteger(sequence, r) ||
        !ReadPositiveInteger(sequence, s) || !sequence.empty()) {
        return KV_E_BAD_DATA;
    }
    const u32 half = std::max(Size32(r), Size32(s));
    if (half > kMaxHalf) return KV_E_BAD_DATA;
    return WriteHalves(r, s, half, out, outLen);
}

u32 KvEccSigRawToFixed(u32 n, const u8* raw, u32 rawLen, u8* out, u32* outLen) {
    if (n == 0 || n > kMaxHalf || !raw || !outLen) return KV_E_INVALID_PARAM;
    const u32 half = rawLen / 2;
    if (rawLen == 0 || rawLen % 2 != 0 || half > n) return KV_E_BAD_DATA;
    return WriteHalves({raw, half}, {raw + half, half}, n, out, outLen);
}

u32 KvEccSigDerToFixed(const u8* der, u32 len, u32 n, u8* out, u32* outLen) {
    std::array<u8, 2 * kMaxHalf> raw;
    u32 rawLen = Size32(raw);
    KV_TRY(KvEccSigDerToRaw(der, len, raw.data(), &rawLen));
    return KvEccSigRawToFixed(n, raw.data(), rawLen, out, outLen);
}
