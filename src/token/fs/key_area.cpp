#include "token/fs/key_area.h"

#include <algorithm>

#include "common/byte_cursor.h"
#include "token/card/apdu.h"
#include "token/fs/card_files.h"

namespace {

// Adjacent items that are all loaded or all not.
struct ItemRun {
    u32 mask;
    u32 offset;  // in the key area
    MutableByteSpan copy;
};

// The runs that hold the first `length` bytes of an entry.
u32 TokKeyAreaAccess(const TokenFsContext& fs, TokenKeyAreaDesc desc, u32 entry, size_t length,
                     std::vector<ItemRun>* runs) {
    const TokenFsLayout& layout = fs.layout;
    if (entry == 0 || entry > layout.keyAreaEntries || length > desc.entries[entry - 1].length) return SLOT_E_NO_CERT;
    const u64 items = desc.entries[entry - 1].itemMask;
    if (items >> layout.keyAreaItems != 0) return SLOT_E_CHAIN_BROKEN;

    const u64 loaded = fs.image->loadedItems;
    const u32 itemSize = layout.keyAreaItemSize;
    for (u32 first = 0; length != 0;) {
        if (items >> first == 0) return SLOT_E_NO_CERT;
        first += static_cast<u32>(std::countr_zero(items >> first));
        const u64 alike = items & ((loaded >> first) & 1 ? loaded : ~loaded);
        u32 count = 1;
        while ((alike >> (first + count)) & 1 && count * itemSize < length) ++count;

        const u32 mask = static_cast<u32>(((u64{1} << count) - 1) << first);
        const u32 offset = first * itemSize;
        runs->push_back({mask, offset, ImageBytes(fs, layout.regions.keyArea + offset, count * itemSize)});
        length -= std::min(length, runs->back().copy.size());
        first += count;
    }
    return 0;
}

}  // namespace

u32 TokKeyAreaRead(TokenFsContext& fs, u32 entry, MutableByteSpan out) {
    std::vector<ItemRun> runs;
    KV_TRY(TokKeyAreaAccess(fs, fs.image->card.header.keyArea, entry, out.size(), &runs));
    for (const ItemRun& run : runs) {
        if (!(fs.image->loadedItems & run.mask)) KV_TRY(TokReadCardFile(fs, kKeyAreaFile, run.offset, run.copy));
        fs.image->loadedItems |= run.mask;
        ByteReader(run.copy).Read(TakePiece(out, run.copy.size()));
    }
    return 0;
}

u32 TokKeyAreaWrite(TokenFsContext& fs, const TokenKeyAreaDesc& desc, u32 entry, ByteSpan data) {
    std::vector<ItemRun> runs;
    KV_TRY(TokKeyAreaAccess(fs, desc, entry, data.size(), &runs));
    for (const ItemRun& run : runs) {
        const ByteSpan piece = TakePiece(data, run.copy.size());
        fs.image->loadedItems &= ~run.mask;
        KV_TRY(TokWriteCardFile(fs, kKeyAreaFile, run.offset, piece));
        // What follows the data in its last item is never read.
        std::ranges::copy(piece, run.copy.begin());
        fs.image->loadedItems |= run.mask;
    }
    return TokWriteHeaderFile(fs, offsetof(TokenFsHeader, keyArea), BytesOf(desc));
}
