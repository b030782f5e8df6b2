/*
 * Builds files on the block chains. A file's chain holds a directory entry, the name and then the
 * data, and there is no separate index: Search walks the blocks of a zone that start a file and
 * reads the entry in each. TokFsFind and TokFsCreate record a file as the current one in the
 * image; TokFsRead and TokFsWrite work on that file, so one of the former has to come first.
 * TokFsDelete leaves no file current.
 */
#include "token/fs/file_system.h"

#include <algorithm>

#include "common/byte_cursor.h"
#include "token/card/status.h"
#include "token/fs/blocks.h"
#include "token/fs/file_ids.h"

namespace {

// TokFsNewId picks from 0xAA00 to 0xAAFF or from 0xAC00 to 0xACFF. Both ranges satisfy
// TokFsIsUserId, so the list of user ids shows which are in use.
constexpr u16 kFirstPublicNamedId = 0xAA00;
constexpr u16 kFirstPrivateNamedId = 0xAC00;
constexpr u32 kNamedIdCount = 0x100;

constexpr u32 kWipeSize = 1024;

constexpr u32 kEntrySize = sizeof(TokenFsDirEntry);

u32 DataOffset(const TokFsFile& file) {
    return kEntrySize + Size32(file.name);
}

// A damaged entry is SLOT_E_CHAIN_BROKEN, and still tells its id and first block.
u32 ReadEntry(TokenFsContext& fs, u32 block, TokFsFile* file) {
    // The head of the data comes along, and may be a secret object's.
    SecretBytes bytes(std::min<u32>(fs.layout.blockSize, kEntrySize + UINT8_MAX));
    KV_TRY(ReadBlocks(fs, {&block, 1}, 0, bytes));
    ByteReader reader(bytes);
    const auto entry = reader.Read<TokenFsDirEntry>();
    // Zone and first block come from where the entry lies, not from the fields stored in it.
    const u32 zone = ZoneOfBlock(fs, block);
    *file = {zone, entry.size, entry.id, block, std::string(AsText(reader.Take(entry.nameLen)))};
    const u32 zoneSize = ZoneBlocks(fs, zone).count * fs.layout.blockSize;
    // The reader fails when the name runs past the bytes read. The size is only held against the
    // whole zone here; TokFsSeek compares it with the actual chain.
    return reader.Ok() && RangeFits(DataOffset(*file), file->size, zoneSize) ? 0 : SLOT_E_CHAIN_BROKEN;
}

// What to do about an entry that cannot be read: pass over it, or give up, for callers to whom
// "not found" must be certain.
enum class Unreadable { Skip, Fail };

// Finds the first file of a zone that `wanted` accepts. A damaged entry only counts when it is that one.
template <class Wanted>
u32 Search(TokenFsContext& fs, u32 zone, Unreadable unreadable, Wanted wanted, TokFsFile* file) {
    const BlockRun blocks = ZoneBlocks(fs, zone);
    for (u32 block = blocks.first; block < blocks.End(); ++block) {
        if (!StartsFile(fs, block)) continue;
        // A failing select ends the search in both modes, as Skip only forgives the reading of an
        // entry. The select is left out for blocks that the image already has.
        if (!IsBlockLoaded(fs, block)) KV_TRY(TokFsSelect(fs, ZoneFile(zone)));
        const u32 result = ReadEntry(fs, block, file);
        if (result == 0 || result == SLOT_E_CHAIN_BROKEN) {
            if (wanted(*file, result == 0)) return result;
        } else if (unreadable == Unreadable::Fail) {
            return result;
        } else if (result == CardStatus(Sw::DeviceClosed)) {
            // Once the device is closed, the remaining blocks would only fail the same way.
            break;
        }
    }
    return SLOT_E_NOT_FOUND;
}

// Accepts damaged entries too, so that a search for such a file ends with SLOT_E_CHAIN_BROKEN and
// not with "not found".
auto HasId(u16 id) {
    return [id](const TokFsFile& file, bool /*sound*/) { return file.id == id; };
}

auto HasName(const char* name) {
    return [name](const TokFsFile& file, bool /*sound*/) { return file.name == name; };
}

// The blocks of the current file, and where in them the bytes at `offset` of its data begin.
u32 TokFsSeek(TokenFsContext& fs, u32 offset, size_t length, BlockChain* chain, u32* position) {
    // The image stores the first block plus one, so that 0 can mean no file.
    const u32 current = fs.image->currentFile;
    if (current == 0) return SLOT_E_NO_CURRENT_FILE;
    const u32 block = current - 1;
    // The block is checked again at each use, since the file may have gone after it became
    // current.
    if (block >= ZoneBlocks(fs, SLOT_ZONE_PRIVATE).End() || !StartsFile(fs, block)) return SLOT_E_CHAIN_BROKEN;

    TokFsFile file;
    KV_TRY(ReadEntry(fs, block, &file));
    // In a file of 10 bytes, 6 bytes at offset 4 are accepted and 7 are not. Offset 10 is refused
    // even for no bytes at all.
    if (offset >= file.size || !RangeFits(offset, length, file.size)) return SLOT_E_FILE_RANGE;
    KV_TRY(ReadChain(fs, block, chain));
    *position = DataOffset(file) + offset;
    // Entry, name and data must fit into the chain: two blocks of 512 bytes hold 1024 in all.
    return RangeFits(DataOffset(file), file.size, u64{fs.layout.blockSize} * chain->size()) ? 0 : SLOT_E_CHAIN_BROKEN;
}

u32 WipeBlocks(TokenFsContext& fs, const BlockChain& chain) {
    const u32 size = Size32(chain) * fs.layout.blockSize;
    const Bytes zeros(kWipeSize);
    // From the end: until the last step the file can be found, and so be deleted again after a failure.
    for (u32 end = size; end != 0;) {
        // Rounds down to a multiple of the step: 2560 bytes are wiped from 2048, then from 1024,
        // and last from 0, where the entry lies.
        const u32 start = (end - 1) / kWipeSize * kWipeSize;
        KV_TRY(WriteBlocks(fs, chain, start, ByteSpan(zeros).first(end - start)));
        end = start;
    }
    return 0;
}

}  // namespace

u32 TokFsFind(TokenFsContext& fs, TokFsFile* file, u16 id, const char* name, u32 zone) {
    TokFsFile found;
    KV_TRY(name ? Search(fs, zone, Unreadable::Skip, HasName(name), &found)
                : Search(fs, zone, Unreadable::Skip, HasId(id), &found));
    // Reached on success only: after a failed search the former file stays current.
    fs.image->currentFile = found.firstBlock + 1;
    if (file) *file = std::move(found);
    return 0;
}

u32 TokFsFindInZones(TokenFsContext& fs, TokFsFile* file, u16 id, const char* name, u32 zones) {
    for (const u32 zone : {SLOT_ZONE_PUBLIC, SLOT_ZONE_PRIVATE}) {
        if (!(zones & zone)) continue;
        // Only "not found" leads on to the next zone; any other error ends the search, even if the
        // file might lie in the private zone.
        if (const u32 result = TokFsFind(fs, file, id, name, zone); result != SLOT_E_NOT_FOUND) return result;
    }
    return SLOT_E_NOT_FOUND;
}

u32 TokFsCheckNameIsFree(TokenFsContext& fs, const char* name, u32 zone) {
    TokFsFile other;
    // Fails on an unreadable entry, as that file may have the name.
    const u32 search = Search(fs, zone, Unreadable::Fail, HasName(name), &other);
    if (search == SLOT_E_NOT_FOUND) return 0;
    return search == 0 ? SLOT_E_NAME_EXISTS : search;
}

u32 TokFsRead(TokenFsContext& fs, u32 offset, MutableByteSpan out) {
    BlockChain chain;
    u32 position = 0;
    KV_TRY(TokFsSeek(fs, offset, out.size(), &chain, &position));
    return ReadBlocks(fs, chain, position, out);
}

u32 TokFsWrite(TokenFsContext& fs, u32 offset, ByteSpan data) {
    BlockChain chain;
    u32 position = 0;
    KV_TRY(TokFsSeek(fs, offset, data.size(), &chain, &position));
    return WriteBlocks(fs, chain, position, data);
}

u32 TokFsCreate(TokenFsContext& fs, u16 id, u32 size, u32 zone, const char* name) {
    const u32 blockSize = fs.layout.blockSize;
    const ByteSpan nameBytes = TextBytes(name ? name : "");
    // The name has to lie in the first block behind the entry, and its length is stored in one
    // byte.
    if (nameBytes.size() > std::min<u32>(UINT8_MAX, blockSize - kEntrySize)) return SLOT_E_INVALID_PARAM;

    // A file that could not be read may have this id, and would be hidden by a second one.
    TokFsFile other;
    const u32 search = Search(fs, zone, Unreadable::Fail, HasId(id), &other);
    if (search != SLOT_E_NOT_FOUND) return search == 0 ? SLOT_E_EXISTS : search;

    BlockChain chain;
    // Rounds up to whole blocks: 1000 bytes of data with 40 for entry and name need (1040 + 511) /
    // 512 = 3 blocks of 512. The sum has 64 bits, so that a huge size cannot wrap round to a small
    // count. It is at least one block, even for an empty file.
    KV_TRY(FindFreeBlocks(fs, zone, (u64{size} + kEntrySize + nameBytes.size() + blockSize - 1) / blockSize, &chain));
    const TokenFsDirEntry entry{zone, size, id, chain[0], kDirEntryMarker, static_cast<u8>(nameBytes.size()), 0};
    Bytes firstBlock(blockSize);
    ByteWriter(firstBlock).Put(BytesOf(entry)).Put(nameBytes);
    // Written before the blocks are linked: if this fails they are still free, and no search comes
    // across an unfinished file.
    KV_TRY(WriteBlocks(fs, chain, 0, firstBlock));
    KV_TRY(LinkChain(fs, chain));
    fs.image->currentFile = chain[0] + 1;
    return 0;
}

u32 TokFsDelete(TokenFsContext& fs, u16 id, u32 zone) {
    TokFsFile file;
    BlockChain chain;
    u32 search = Search(fs, zone, Unreadable::Skip, HasId(id), &file);
    // Callers take "not found" to mean that the file is gone, so it must not be one that was skipped.
    if (search == SLOT_E_NOT_FOUND) search = Search(fs, zone, Unreadable::Fail, HasId(id), &file);
    KV_TRY(search);
    KV_TRY(ReadChain(fs, file.firstBlock, &chain));
    // Whichever file was current, callers have to find one again after a deletion.
    fs.image->currentFile = 0;
    KV_TRY(WipeBlocks(fs, chain));
    // The blocks are given back after the wipe, so that none is handed to a new file while it is
    // still being cleared.
    return FreeChain(fs, chain);
}

u32 TokFsList(TokenFsContext& fs, u32 zone, std::vector<TokFsFile>* files) {
    files->clear();
    // Turning down sound files keeps the search going, so each is collected in passing. A damaged
    // one is collected as well, then accepted, which ends the search with SLOT_E_CHAIN_BROKEN.
    const auto collectUntilDamaged = [files](const TokFsFile& file, bool sound) {
        files->push_back(file);
        return !sound;
    };
    TokFsFile last;
    const u32 result = Search(fs, zone, Unreadable::Skip, collectUntilDamaged, &last);
    // "Not found" is the normal end here: the whole zone was walked, and no damaged entry turned
    // up. Entries that could not be read are missing from the list.
    return result == SLOT_E_NOT_FOUND ? 0 : result;
}

u32 TokFsListIds(TokenFsContext& fs, u32 zone, bool systemClass, std::vector<u16>* ids) {
    std::vector<TokFsFile> files;
    KV_TRY(TokFsList(fs, zone, &files));
    ids->clear();
    for (const TokFsFile& file : files) {
        if (systemClass ? TokFsIsSystemId(file.id) : TokFsIsUserId(file.id)) ids->push_back(file.id);
    }
    return 0;
}

u32 TokFsListNamed(TokenFsContext& fs, u32 zone, std::vector<TokFsFile>* files) {
    KV_TRY(TokFsList(fs, zone, files));
    // Goes by the id; a file without a name stays in the list.
    std::erase_if(*files, [](const TokFsFile& file) { return !TokFsIsUserId(file.id); });
    return 0;
}

u32 TokFsNewId(TokenFsContext& fs, u32 zone, u16* id) {
    std::vector<u16> taken;
    // Ids of unreadable files are not among these; TokFsCreate looks for the id again and fails on
    // such an entry.
    KV_TRY(TokFsListIds(fs, zone, false, &taken));
    const u16 first = zone == SLOT_ZONE_PUBLIC ? kFirstPublicNamedId : kFirstPrivateNamedId;
    for (u16 candidate = first; candidate < first + kNamedIdCount; ++candidate) {
        if (std::ranges::find(taken, candidate) != taken.end()) continue;
        *id = candidate;
        return 0;
    }
    return SLOT_E_NO_FREE_ENTRY;
}

// Counts whole blocks. The entry and name of a new file also come out of this, so it can hold less
// data than the result.
u32 TokFsFreeSpace(const TokenFsContext& fs, u32 zone) {
    const BlockRun blocks = ZoneBlocks(fs, zone);
    u32 free = 0;
    for (u32 block = blocks.first; block < blocks.End(); ++block) {
        if (!IsBlockTaken(fs, block)) free += fs.layout.blockSize;
    }
    return free;
}
