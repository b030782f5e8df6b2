/*
 * Assigns entries and items of the key area to certificates, and keeps their validity dates in a
 * separate list in the header. Changes are made in a copy of the descriptor or list and then
 * written as a whole, so the image stays as it was when a check fails. Removal takes two steps:
 * TokForgetCert has to come before TokFreeCert, which clears the item mask that the first one
 * reads.
 */
#include "token/fs/cert_store.h"

#include <algorithm>
#include <optional>

#include "common/byte_cursor.h"
#include "token/fs/card_files.h"
#include "token/fs/key_area.h"

namespace {

// A byte that says whether it was ever used, then entries of tag, length and value until a tag of 0.
using CertInfoArea = decltype(TokenFsHead::certInfo);
constexpr u8 kCertInfoUsed = 1;
constexpr u32 kFirstCertInfoEntry = 1;
constexpr u32 kCertInfoHeaderLen = 2;

// The first entry with this tag. Tag 0 gives the room after the last entry.
std::optional<ByteRange> FindCertInfo(const CertInfoArea& area, u32 tag) {
    ByteReader reader(area);
    reader.Skip(kFirstCertInfoEntry);
    while (reader.Remaining() != 0) {
        const auto start = static_cast<u32>(reader.Position());
        const u8 found = reader.U8();
        // Tag 0 ends the list, so the room runs from this byte to the end of the area. A search
        // for any other tag has failed here.
        if (found == 0) return tag == 0 ? std::optional(ByteRange{start, Size32(area) - start}) : std::nullopt;
        const u32 valueLen = Size32(reader.Take(reader.U8()));
        // An entry whose value runs past the area does not count. A 17-byte value makes an entry
        // of 19 bytes, so after a first one at offset 1 the next tag is at 20.
        if (reader.Ok() && found == tag) return ByteRange{start, kCertInfoHeaderLen + valueLen};
    }
    // The area is full to its last byte: for tag 0 this means that there is no room.
    return std::nullopt;
}

u32 WriteCertInfo(TokenFsContext& fs, const CertInfoArea& area) {
    return TokWriteHeaderFile(fs, offsetof(TokenFsHead, certInfo), area);
}

// The lowest free items that hold `length` bytes, and at least one; 0 when there are too few.
u32 PickItems(const TokenFsLayout& layout, u32 usedItems, u32 length) {
    u32 picked = 0;
    for (u32 item = 0; item < layout.keyAreaItems; ++item) {
        if ((usedItems & 1U << item) != 0) continue;
        picked |= 1U << item;
        // With items of 1024 bytes and item 0 in use, 2500 bytes take items 1, 2 and 3: 1476
        // remain after the first, 452 after the second, and the third holds them. The mask is 14.
        if (length <= layout.keyAreaItemSize) return picked;
        length -= layout.keyAreaItemSize;
    }
    return 0;
}

bool IsCertNumber(const TokenFsContext& fs, u32 number) {
    return number != 0 && number <= fs.layout.keyAreaEntries;
}

}  // namespace

u32 TokStoreCert(TokenFsContext& fs, ByteSpan cert, u32* number) {
    TokenKeyAreaDesc desc = fs.image->card.header.keyArea;
    const std::span entries = std::span(desc.entries).first(fs.layout.keyAreaEntries);
    // A length of 0 marks a free entry.
    const auto entry = std::ranges::find_if(entries, [](const TokenKeyAreaEntry& e) { return e.length == 0; });
    const u32 items = PickItems(fs.layout, desc.usedItems, Size32(cert));
    if (entry == entries.end() || items == 0) return SLOT_E_NO_FREE_ENTRY;

    *entry = {items, Size32(cert)};
    desc.usedItems |= items;
    *number = static_cast<u32>(entry - entries.begin()) + 1;
    // The changed descriptor goes along with the certificate. `*number` is already set here, also
    // when this fails.
    return TokKeyAreaWrite(fs, desc, *number, cert);
}

bool TokIsCertEntry(const TokenFsContext& fs, const CntKeyEntry& entry) {
    return entry.certificate != 0 && entry.certLen <= fs.layout.keyAreaItems * fs.layout.keyAreaItemSize;
}

bool TokIsStoredCert(const TokenFsContext& fs, const CntKeyEntry& entry) {
    // A recorded length of 0 would match a free entry, so it is ruled out first.
    if (entry.certLen == 0 || !IsCertNumber(fs, entry.certNumber)) return false;
    return fs.image->card.header.keyArea.entries[entry.certNumber - 1].length == entry.certLen;
}

// Leaves the descriptor alone, and appends to `ranges` without clearing it. Whole items are given,
// whatever the certificate's length: with 1024-byte items, mask 6 gives the ranges at 1024 and
// 2048.
u32 TokForgetCert(TokenFsContext& fs, u32 number, std::vector<CosKeyAreaRange>* ranges) {
    if (!IsCertNumber(fs, number)) return SLOT_E_NO_CERT;
    const TokenKeyAreaEntry entry = fs.image->card.header.keyArea.entries[number - 1];
    if (entry.length == 0) return SLOT_E_NO_CERT;

    const u32 itemSize = fs.layout.keyAreaItemSize;
    for (u32 item = 0; item < fs.layout.keyAreaItems; ++item) {
        if ((entry.itemMask & 1U << item) != 0) ranges->push_back({item * itemSize, itemSize});
    }
    fs.image->loadedItems &= ~entry.itemMask;
    return 0;
}

u32 TokFreeCert(TokenFsContext& fs, u32 number) {
    if (!IsCertNumber(fs, number)) return SLOT_E_NO_CERT;
    TokenKeyAreaDesc desc = fs.image->card.header.keyArea;
    TokenKeyAreaEntry& entry = desc.entries[number - 1];
    // Has to come before the entry is cleared, as its mask tells which items to give back.
    desc.usedItems &= ~entry.itemMask;
    entry = {};
    return TokWriteHeaderFile(fs, offsetof(TokenFsHeader, keyArea), BytesOf(desc));
}

bool TokHasCertValidity(const TokenFsContext& fs, u32 number) {
    // Number 0 would find the room after the last entry and report it as a certificate's dates.
    return number != 0 && FindCertInfo(fs.image->card.certInfo, number).has_value();
}

u32 TokAddCertValidity(TokenFsContext& fs, u32 number, const CertValidity& validity) {
    CertInfoArea area = fs.image->card.certInfo;
    const std::optional<ByteRange> room = FindCertInfo(area, 0);
    if (!room) return SLOT_E_NO_FREE_ENTRY;

    area[0] = kCertInfoUsed;
    ByteWriter writer(MutableByteSpan(area).subspan(room->offset));
    writer.U8(number).U8(sizeof(validity)).Put(BytesOf(validity));
    // The writer fails when the room is shorter than the new entry. The half-filled copy is then
    // dropped, and nothing reaches the card.
    return writer.Ok() ? WriteCertInfo(fs, area) : SLOT_E_NO_FREE_ENTRY;
}

u32 TokRemoveCertValidity(TokenFsContext& fs, u32 number) {
    CertInfoArea area = fs.image->card.certInfo;
    const std::optional<ByteRange> entry = FindCertInfo(area, number);
    // No dates to remove counts as success.
    if (!entry) return 0;

    const MutableByteSpan tail = std::span(area).subspan(entry->offset);
    // Closes the gap, since a tag of 0 there would hide the entries behind it. With entries at 1
    // and 20, removing the first moves the second to 1, and the 19 bytes left over at the end
    // become zero.
    const auto end = std::ranges::copy(tail.subspan(entry->length), tail.begin()).out;
    std::fill(end, tail.end(), u8{0});
    return WriteCertInfo(fs, area);
}
