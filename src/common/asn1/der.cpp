#include "common/asn1/der.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/asn1/oid.h"
#include "common/byte_cursor.h"
#include "common/output.h"

namespace {

constexpr u8 kConstructedBit = 0x20;
constexpr u8 kTwoByteTagBits = 0x1F;
constexpr u8 kLongLengthBit = 0x80;
constexpr u8 kSignBit = 0x80;
constexpr u32 kMaxEncodedValue = 0xFFFF;
constexpr size_t kMaxOidText = 255;

constexpr bool StartsTwoByteTag(u32 byte) {
    return (byte & kTwoByteTagBits) == kTwoByteTagBits;
}

constexpr u32 TagLength(u32 tag) {
    return tag > 0xFF ? 2 : 1;
}

// Reads no byte beyond the header.
bool ReadHeader(ByteReader& reader, KvDerHeader& header) {
    const u8 first = reader.U8();
    header.tag = StartsTwoByteTag(first) ? static_cast<u16>(first << 8 | reader.U8()) : first;
    header.constructed = (first & kConstructedBit) != 0;

    const u8 lengthByte = reader.U8();
    header.valueLength = lengthByte < kLongLengthBit ? lengthByte : 0;
    for (const u8 byte : reader.Take(lengthByte < kLongLengthBit ? 0U : lengthByte - kLongLengthBit)) {
        if (header.valueLength >> 24 != 0) return false;
        header.valueLength = header.valueLength << 8 | byte;
    }
    header.headerLength = static_cast<u32>(reader.Position());
    return reader.Ok();
}

u32 WriteElement(u32 tag, bool leadingZero, ByteSpan value, u8* out) {
    const u32 zeros = leadingZero ? 1 : 0;
    if (value.size() > kMaxEncodedValue - zeros) return 0;
    const u32 length = zeros + Size32(value);
    const u32 headerLength = TagLength(tag) + KvDerEncodeLength(length, nullptr);

    // The value moves first, since it may lie where the header goes.
    if (!value.empty()) std::memmove(out + headerLength + zeros, value.data(), value.size());
    if (leadingZero) out[headerLength] = 0;
    if (TagLength(tag) == 2) *out++ = static_cast<u8>(tag >> 8);
    *out++ = static_cast<u8>(tag);
    KvDerEncodeLength(length, out);
    return headerLength + length;
}

u32 WriteOid(const char* text, u8* out) {
    std::array<u8, kMaxOidSize> content;
    const u32 length = text ? KvOidFromText({text, strnlen(text, kMaxOidText)}, content) : 0;
    return length == 0 ? 0 : WriteElement(kDerOid, false, {content.data(), length}, out);
}

}  // namespace

u32 KvDerReadTlvHeader(const u8* der, u32 derLen, KvDerHeader* header) {
    if (!header || (!der && derLen != 0)) return KV_E_INVALID_PARAM;
    ByteReader reader({der, derLen});
    return ReadHeader(reader, *header) && header->valueLength <= reader.Remaining() ? 0 : KV_E_BAD_DATA;
}

u32 KvDerReadHeader(const u8* der, u32 derLen, u16* tag, u32* valueLen, u32* headerLen) {
    if (!der || derLen == 0) return KV_E_INVALID_PARAM;
    KvDerHeader header{};
    KV_TRY(KvDerReadTlvHeader(der, derLen, &header));
    if (tag) *tag = header.tag;
    if (valueLen) *valueLen = header.valueLength;
    if (headerLen) *headerLen = header.headerLength;
    return 0;
}

u32 KvDerReadTlv(ByteSpan& der, KvDerElement& element) {
    KV_TRY(KvDerReadTlvHeader(der.data(), Size32(der), &element));
    element.encoded = der.first(element.headerLength + element.valueLength);
    element.value = element.encoded.subspan(element.headerLength);
    der = der.subspan(element.encoded.size());
    return 0;
}

u32 KvDerGetTlvLength(const u8* der, u32 derLen, u32* lengthFieldBytes) {
    KvDerHeader header{};
    if (!der || KvDerReadTlvHeader(der, derLen, &header) != 0) return 0;
    if (lengthFieldBytes) *lengthFieldBytes = header.headerLength - TagLength(header.tag);
    return header.headerLength + header.valueLength;
}

u32 KvDerEncodeLength(u32 length, u8* out) {
    const u32 following = length < kLongLengthBit ? 0 : (static_cast<u32>(std::bit_width(length)) + 7) / 8;
    if (out) {
        *out++ = static_cast<u8>(following == 0 ? length : kLongLengthBit | following);
        for (u32 i = following; i-- > 0;) *out++ = static_cast<u8>(length >> (8 * i));
    }
    return 1 + following;
}

u32 KvDerEncodeTlv(u32 tag, const u8* value, u32 valueLen, u8* out) {
    if (!out || tag > 0xFFFF || (TagLength(tag) == 2 && !StartsTwoByteTag(tag >> 8))) return 0;
    if (tag == kDerOid) return WriteOid(reinterpret_cast<const char*>(value), out);
    if ((value == nullptr) != (valueLen == 0)) return 0;

    ByteSpan content(value, valueLen);
    if (tag != kDerInteger) return WriteElement(tag, tag == kDerBitString, content, out);
    while (content.size() > 1 && content.front() == 0) content = content.subspan(1);
    return WriteElement(tag, !content.empty() && (content.front() & kSignBit) != 0, content, out);
}

u32 KvDerReadIntegerPair(ByteSpan der, KvDerIntegerPair& pair) {
    KvDerElement sequence{};
    KV_TRY(KvDerReadTlv(der, sequence));
    if (sequence.tag != kDerSequence) return KV_E_BAD_DATA;
    pair.exact = der.empty();
    for (ByteSpan* number : {&pair.first, &pair.second}) {
        KvDerElement integer{};
        KV_TRY(KvDerReadTlv(sequence.value, integer));
        if (integer.tag != kDerInteger || integer.value.empty()) return KV_E_BAD_DATA;
        *number = integer.value.subspan(integer.value.front() == 0 ? 1 : 0);
    }
    pair.exact = pair.exact && sequence.value.empty();
    return 0;
}

u32 KvBitStringBytes(const u8* content, u32 len, u32* outLen, u8* out) {
    constexpr u8 kMaxUnusedBits = 7;
    if (!outLen || (!content && len != 0)) return KV_E_INVALID_PARAM;
    if (len == 0 || content[0] > (len == 1 ? 0 : kMaxUnusedBits)) return KV_E_BAD_DATA;
    const u8 unusedBits = content[0];
    KV_TRY(KvGetBytesOut({content + 1, len - 1}, out, outLen));
    if (out && len > 1) out[len - 2] &= static_cast<u8>(0xFF << unusedBits);
    return 0;
}
