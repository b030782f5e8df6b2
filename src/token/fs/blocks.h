// The blocks under the files: where they lie, which are taken, how they are chained, and their copy in the image.
// Every block number given to these functions lies inside a zone.
#pragma once

#include "common/types.h"
#include "token/fs/fs_context.h"

// Blocks with consecutive numbers, all in one zone.
struct BlockRun {
    u32 first;
    u32 count;

    [[nodiscard]] u32 End() const { return first + count; }
    [[nodiscard]] bool Contains(u32 block) const { return block >= first && block < End(); }
};

// A file's blocks, in its order.
using BlockChain = std::vector<u32>;

BlockRun ZoneBlocks(const TokenFsContext& fs, u32 zone);
u32 ZoneOfBlock(const TokenFsContext& fs, u32 block);
// The card file in which a zone lies.
u16 ZoneFile(u32 zone);

bool IsBlockTaken(const TokenFsContext& fs, u32 block);
bool IsBlockLoaded(const TokenFsContext& fs, u32 block);
bool StartsFile(const TokenFsContext& fs, u32 block);

// SLOT_E_CHAIN_BROKEN when a link leaves the zone, or leads to a free block, to the start of a file or in a circle.
u32 ReadChain(const TokenFsContext& fs, u32 first, BlockChain* chain);
// The lowest free blocks of a zone; they stay free until the chain is linked.
u32 FindFreeBlocks(const TokenFsContext& fs, u32 zone, u64 count, BlockChain* chain);
// Both write the FAT, and then the two bitmaps.
u32 LinkChain(TokenFsContext& fs, const BlockChain& chain);
u32 FreeChain(TokenFsContext& fs, const BlockChain& chain);

// `offset` counts from the start of the first of `blocks`, and the bytes lie within them. Each run of consecutive
// blocks takes one card operation.
u32 ReadBlocks(TokenFsContext& fs, std::span<const u32> blocks, u32 offset, MutableByteSpan out);
u32 WriteBlocks(TokenFsContext& fs, std::span<const u32> blocks, u32 offset, ByteSpan data);
