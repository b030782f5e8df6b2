#include "common/asn1/oid.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "common/byte_cursor.h"
#include "common/text.h"

namespace {

// An arc is written in groups of seven bits, with this bit set in all but the last.
constexpr u8 kMoreBit = 0x80;
constexpr u32 kGroupBits = 7;
constexpr u32 kGroupMask = 0x7F;
// The first two arcs a.b share one number, 40a + b, where a is at most 2.
constexpr u32 kFirstArcWeight = 40;
constexpr u32 kMaxFirstArc = 2;

// Takes a number off the front of the text, and the dot that parts it from the next one.
std::optional<u32> TakeArc(std::string_view& text) {
    u32 arc = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), arc);
    if (error != std::errc()) return std::nullopt;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    if (text.size() > 1 && text.front() == '.') text.remove_prefix(1);
    return arc;
}

std::optional<u32> TakeArc(ByteReader& reader) {
    u32 arc = 0;
    u8 byte = kMoreBit;
    while ((byte & kMoreBit) != 0) {
        if (arc >> (32 - kGroupBits) != 0) return std::nullopt;
        byte = reader.U8();
        arc = arc << kGroupBits | (byte & kGroupMask);
    }
    return reader.Ok() ? std::optional(arc) : std::nullopt;
}

void PutArc(ByteWriter& writer, u32 arc) {
    for (u32 shift = 4 * kGroupBits; shift != 0; shift -= kGroupBits) {
        if (arc >> shift != 0) writer.U8(kMoreBit | (arc >> shift & kGroupMask));
    }
    writer.U8(arc & kGroupMask);
}

}  // namespace

u32 KvOidFromText(std::string_view text, MutableByteSpan out) {
    const std::optional<u32> first = TakeArc(text);
    const std::optional<u32> second = TakeArc(text);
    if (!first || !second) return 0;
    const u64 joined = u64{*first} * kFirstArcWeight + *second;
    if (joined >= kMoreBit) return 0;

    ByteWriter writer(out);
    writer.U8(joined);
    while (!text.empty()) {
        const std::optional<u32> arc = TakeArc(text);
        if (!arc) return 0;
        PutArc(writer, *arc);
    }
    return writer.Ok() ? static_cast<u32>(writer.Size()) : 0;
}

u32 KvOidToText(const u8* oid, u32 len, char* out, u32 outSize) {
    if (!oid || !out || outSize == 0) return KV_E_INVALID_PARAM;
    ByteReader reader({oid, len});
    const std::optional<u32> joined = TakeArc(reader);
    if (!joined) return KV_E_BAD_DATA;
    const u32 first = std::min(*joined / kFirstArcWeight, kMaxFirstArc);
    bool fits = KvSnPrintfA(out, outSize, "%u.%u", first, *joined - first * kFirstArcWeight);

    while (fits && !reader.Done()) {
        const std::optional<u32> arc = TakeArc(reader);
        if (!arc) return KV_E_BAD_DATA;
        const u32 used = KvStrLenA(out);
        fits = KvSnPrintfA(out + used, outSize - used, ".%u", *arc);
    }
    return fits ? 0 : KV_E_BUFFER_TOO_SMALL;
}
