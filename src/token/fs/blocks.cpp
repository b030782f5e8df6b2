/*
 * Reads and writes runs of blocks, and keeps the tables that say which blocks are taken and how
 * they are chained. Reads go through the copy in the image: blocks whose loaded bit is clear are
 * fetched from the card first. Writes go to the card before the copy, with the loaded bits cleared
 * in between. The FAT and the bitmaps are looked up in the image and changed through
 * TokWriteHeaderFile. For a new file the order is FindFreeBlocks, WriteBlocks, LinkChain; for a
 * deleted one ReadChain, then FreeChain.
 */
#include "token/fs/blocks.h"

#include <algorithm>

#include "common/byte_cursor.h"
#include "token/card/apdu.h"
#include "token/fs/card_files.h"

namespace {

// Bits count from the lowest one of each byte: block 10 is bit 2 of byte 1.
bool GetBit(ByteSpan bitmap, u32 index) {
    return ((bitmap[index / 8] >> (index % 8)) & 1U) != 0;
}

void SetBit(MutableByteSpan bitmap, u32 index, bool value) {
    const u32 bit = 1U << (index % 8);
    bitmap[index / 8] = static_cast<u8>(value ? bitmap[index / 8] | bit : bitmap[index / 8] & ~bit);
}

ByteSpan Bitmap(const TokenFsContext& fs) {
    return ImageBytes(fs, fs.layout.regions.bitmapA, fs.layout.bitmapLen);
}

// One FAT serves both zones. The private zone's blocks are numbered after the public ones, so its
// end is also the number of two-byte entries.
ByteSpan Fat(const TokenFsContext& fs) {
    return ImageBytes(fs, fs.layout.regions.fat, ZoneBlocks(fs, SLOT_ZONE_PRIVATE).End() * u32{sizeof(u16)});
}

u16 FatEntry(const TokenFsContext& fs, u32 block) {
    return LoadLe<u16>(&Fat(fs)[block * sizeof(u16)]);
}

// `region` is an offset in the image.
u32 WriteTable(TokenFsContext& fs, u32 region, ByteSpan bytes) {
    // TokWriteHeaderFile counts from the start of the header, so the header's own place in the
    // image is taken off.
    return TokWriteHeaderFile(fs, region - fs.layout.regions.header, bytes);
}

// Edits a copy of the bitmap, because TokWriteHeaderFile finds the bytes to send by comparing with
// the image: bits set there directly would look unchanged and not reach the card. Lookups use
// bitmapA, which is written first.
u32 MarkTaken(TokenFsContext& fs, const BlockChain& chain, bool taken) {
    const ByteSpan old = Bitmap(fs);
    Bytes bitmap(old.begin(), old.end());
    for (const u32 block : chain) SetBit(bitmap, block, taken);
    KV_TRY(WriteTable(fs, fs.layout.regions.bitmapA, bitmap));
    return WriteTable(fs, fs.layout.regions.bitmapB, bitmap);
}

void MarkLoaded(TokenFsContext& fs, BlockRun run, bool loaded) {
    for (u32 block = run.first; block < run.End(); ++block) SetBit(fs.image->loadedBlocks, block, loaded);
}

// Where a run lies on the card, and its copy.
struct Place {
    u16 file;
    u32 offset;
    MutableByteSpan copy;
};

// The zone follows from the first block alone, so a run must not cross from one zone into the
// other. Public blocks lie in the header file behind the tables, private ones from the start of
// their own file. With 100 public blocks of 512 bytes, block 103 is the private zone's fourth and
// lies at offset 3 * 512 = 1536 of kPrivateFile.
Place PlaceOf(const TokenFsContext& fs, BlockRun run) {
    const TokenFsLayout& layout = fs.layout;
    const u32 zone = ZoneOfBlock(fs, run.first);
    const u32 inZone = (run.first - ZoneBlocks(fs, zone).first) * layout.blockSize;
    const bool isPublic = zone == SLOT_ZONE_PUBLIC;
    return {ZoneFile(zone), isPublic ? layout.regions.zone1 - layout.regions.header + inZone : inZone,
            ImageBytes(fs, (isPublic ? layout.regions.zone1 : layout.regions.zone2) + inZone,
                       run.count * layout.blockSize)};
}

// Reads straight into the image. The bits are set after success, so blocks that were unloaded
// before a failed read stay unloaded.
u32 LoadRun(TokenFsContext& fs, BlockRun run) {
    const Place place = PlaceOf(fs, run);
    KV_TRY(TokReadCardFile(fs, place.file, place.offset, place.copy));
    MarkLoaded(fs, run, true);
    return 0;
}

// Fetches each gap of unloaded blocks with one card read, then copies from the image. For a run of
// 10 to 14 with 10 and 13 loaded, it reads 11 and 12 together, then 14.
u32 ReadRun(TokenFsContext& fs, BlockRun run, u32 offset, MutableByteSpan out) {
    for (u32 block = run.first; block < run.End();) {
        BlockRun missing{block, 0};
        while (missing.End() < run.End() && !IsBlockLoaded(fs, missing.End())) ++missing.count;
        if (missing.count != 0) KV_TRY(LoadRun(fs, missing));
        // The block at missing.End() is either loaded or past the run, so it needs no second look.
        block = missing.End() + 1;
    }
    ByteReader(PlaceOf(fs, run).copy.subspan(offset)).Read(out);
    return 0;
}

u32 WriteRun(TokenFsContext& fs, BlockRun run, u32 offset, ByteSpan data) {
    const Place place = PlaceOf(fs, run);
    // Cleared before the card is touched: a failed write may have changed some of these bytes
    // there, and the old copy must not pass for current.
    MarkLoaded(fs, run, false);
    KV_TRY(TokWriteCardFile(fs, place.file, place.offset + offset, data));
    std::ranges::copy(data, place.copy.subspan(offset).begin());

    const u32 blockSize = fs.layout.blockSize;
    for (u32 index = 0; index < run.count; ++index) {
        const BlockRun block{run.first + index, 1};
        // A block that the data covers in full is now known byte for byte. For one covered in
        // part, the rest of the copy may never have been loaded. With 512-byte blocks, 1000 bytes
        // at offset 100 end at 1100: the second block is marked loaded, the first and third are
        // read back.
        if (index * blockSize >= offset && (index + 1) * blockSize <= offset + data.size()) {
            MarkLoaded(fs, block, true);
        } else {
            // The write stands even when this fails; the next read tries again.
            LoadRun(fs, block);
        }
    }
    return 0;
}

// Hands `transfer` each run of consecutive blocks that the bytes touch, with its share of them.
template <class Byte, class Transfer>
u32 ForEachRun(TokenFsContext& fs, std::span<const u32> blocks, u32 offset, std::span<Byte> bytes, Transfer transfer) {
    const u32 blockSize = fs.layout.blockSize;
    // Drops the whole blocks before the offset: with 512-byte blocks, offset 1300 skips two and
    // leaves 276.
    blocks = blocks.subspan(offset / blockSize);
    offset %= blockSize;
    while (!bytes.empty()) {
        BlockRun run{blocks[0], 1};
        while (run.count * blockSize < offset + bytes.size() && blocks[run.count] == run.End()) ++run.count;
        KV_TRY(transfer(fs, run, offset, TakePiece(bytes, run.count * blockSize - offset)));
        blocks = blocks.subspan(run.count);
        // The first run alone can begin inside a block; later ones start at a block's first byte.
        offset = 0;
    }
    return 0;
}

}  // namespace

BlockRun ZoneBlocks(const TokenFsContext& fs, u32 zone) {
    if (zone == SLOT_ZONE_PUBLIC) return {0, fs.layout.zone1Blocks};
    return {fs.layout.zone1Blocks, fs.layout.zone2Blocks};
}

u32 ZoneOfBlock(const TokenFsContext& fs, u32 block) {
    return block < fs.layout.zone1Blocks ? SLOT_ZONE_PUBLIC : SLOT_ZONE_PRIVATE;
}

u16 ZoneFile(u32 zone) {
    return zone == SLOT_ZONE_PUBLIC ? kHeaderFile : kPrivateFile;
}

bool IsBlockTaken(const TokenFsContext& fs, u32 block) {
    return GetBit(Bitmap(fs), block);
}

bool IsBlockLoaded(const TokenFsContext& fs, u32 block) {
    return GetBit(fs.image->loadedBlocks, block);
}

// The bitmap is asked first, as the FAT entry of a free block means nothing: LinkChain writes the
// FAT earlier, so a failure there can leave the first-block flag on a block that is still free.
bool StartsFile(const TokenFsContext& fs, u32 block) {
    return IsBlockTaken(fs, block) && (FatEntry(fs, block) & kFatFirstBlock) != 0;
}

// Follows the links from `first`, which the caller has to know as the start of a file.
u32 ReadChain(const TokenFsContext& fs, u32 first, BlockChain* chain) {
    const BlockRun zone = ZoneBlocks(fs, ZoneOfBlock(fs, first));
    *chain = {first};
    for (;;) {
        const u32 next = FatEntry(fs, chain->back()) & kFatLinkMask;
        if (next == kFatLastBlock) return 0;
        // The zone test comes first, so that the lookups after it get a valid block number. A
        // circle back to the start is caught by StartsFile, any other by the length: in a zone of
        // 4 blocks, 1, 2, 3, 2 fills the chain, and the next link is refused.
        if (!zone.Contains(next) || !IsBlockTaken(fs, next) || StartsFile(fs, next) || chain->size() == zone.count) {
            return SLOT_E_CHAIN_BROKEN;
        }
        chain->push_back(next);
    }
}

// The blocks need not be consecutive. On SLOT_E_NO_SPACE the chain holds the too few that were
// found.
u32 FindFreeBlocks(const TokenFsContext& fs, u32 zone, u64 count, BlockChain* chain) {
    const BlockRun blocks = ZoneBlocks(fs, zone);
    chain->clear();
    for (u32 block = blocks.first; block < blocks.End() && chain->size() < count; ++block) {
        if (!IsBlockTaken(fs, block)) chain->push_back(block);
    }
    return chain->size() == count ? 0 : SLOT_E_NO_SPACE;
}

// The FAT goes first: until the bitmap marks the blocks as taken they count as free, so a failure
// in between makes no half-linked file appear.
u32 LinkChain(TokenFsContext& fs, const BlockChain& chain) {
    const ByteSpan old = Fat(fs);
    Bytes fat(old.begin(), old.end());
    for (size_t index = 0; index < chain.size(); ++index) {
        // A chain of 5, 9 stores 9 with the first-block flag in entry 5, and kFatLastBlock in
        // entry 9.
        const u32 link = index + 1 < chain.size() ? chain[index + 1] : kFatLastBlock;
        StoreLe<u16>(&fat[chain[index] * sizeof(u16)], static_cast<u16>(index == 0 ? link | kFatFirstBlock : link));
    }
    KV_TRY(WriteTable(fs, fs.layout.regions.fat, fat));
    return MarkTaken(fs, chain, true);
}

u32 FreeChain(TokenFsContext& fs, const BlockChain& chain) {
    // The entries of the other blocks stay: nobody looks at that of a free block.
    KV_TRY(WriteTable(fs, fs.layout.regions.fat + chain[0] * u32{sizeof(u16)}, BytesOf(u16{0})));
    // The first entry has lost its flag by now, so StartsFile no longer reports the file even
    // before the bitmap changes.
    return MarkTaken(fs, chain, false);
}

u32 ReadBlocks(TokenFsContext& fs, std::span<const u32> blocks, u32 offset, MutableByteSpan out) {
    return ForEachRun(fs, blocks, offset, out, ReadRun);
}

u32 WriteBlocks(TokenFsContext& fs, std::span<const u32> blocks, u32 offset, ByteSpan data) {
    return ForEachRun(fs, blocks, offset, data, WriteRun);
}
