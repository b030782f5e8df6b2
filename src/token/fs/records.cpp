#include "token/fs/records.h"

#include <algorithm>

#include "common/byte_cursor.h"
#include "token/card/key_file.h"
#include "token/fs/file_system.h"

namespace {

constexpr u32 kFirstPublicKeyBit = 16;

// Reads the head of a system file into its place in the image, unless it is there.
u32 LoadSystemFile(TokenFsContext& fs, u16 id, u32 cacheBit, MutableByteSpan copy) {
    if ((fs.image->cacheBits & cacheBit) || copy.empty()) return 0;
    KV_TRY(TokFsFind(fs, nullptr, id, nullptr, SLOT_ZONE_PUBLIC));
    KV_TRY(TokFsRead(fs, 0, copy));
    fs.image->cacheBits |= cacheBit;
    return 0;
}

// 0 for a key slot that has none.
u32 PublicKeyBit(u32 keySlot) {
    return keySlot < kMinPublicKeyRecords ? 1U << (kFirstPublicKeyBit + keySlot) : 0;
}

MutableByteSpan PublicKeyCopy(const TokenFsContext& fs, u32 keySlot) {
    constexpr u32 kSize = sizeof(KvKeyRecord);
    return ImageBytes(fs, fs.layout.regions.publicKeys + keySlot * kSize, kSize);
}

}  // namespace

u32 TokLoadAppRecord(TokenFsContext& fs) {
    return LoadSystemFile(fs, kAppRecordFile, kCachedAppRecord, MutableBytesOf(fs.image->appRecord));
}

u32 TokLoadContainerTable(TokenFsContext& fs, std::span<ContainerRecord>* table) {
    KV_TRY(TokLoadAppRecord(fs));
    const u32 count = fs.image->appRecord.containerCount;
    if (count > kMaxContainers) return SLOT_E_CHAIN_BROKEN;
    const MutableByteSpan copy = MutableBytesOf(fs.image->containers).first(count * sizeof(ContainerRecord));
    KV_TRY(LoadSystemFile(fs, kContainerTableFile, kCachedContainerTable, copy));
    *table = {fs.image->containers, count};
    return 0;
}

u32 TokGetContainerTables(u32 slot, TokenFsContext** fs, std::span<ContainerRecord>* table) {
    KV_TRY(TokGetFormattedFsContext(slot, fs));
    return TokLoadContainerTable(**fs, table);
}

u32 TokGetContainerIndex(u32 slot, u32 index, TokenFsContext** fs, u32* position) {
    std::span<ContainerRecord> table;
    KV_TRY(TokGetContainerTables(slot, fs, &table));
    if (index == 0 || index > table.size() || table[index - 1].name[0] == 0) return SLOT_E_BAD_CNT_INDEX;
    *position = index - 1;
    return 0;
}

bool TokGetCachedPublicKey(const TokenFsContext& fs, u32 keySlot, KvKeyRecord* out) {
    if (!(fs.image->cacheBits & PublicKeyBit(keySlot))) return false;
    ByteReader(PublicKeyCopy(fs, keySlot)).Read(MutableBytesOf(*out));
    return IsCardKey(*out);
}

void TokCachePublicKey(TokenFsContext& fs, u32 keySlot, const KvKeyRecord& key) {
    if (PublicKeyBit(keySlot) == 0) return;
    std::ranges::copy(BytesOf(key), PublicKeyCopy(fs, keySlot).begin());
    fs.image->cacheBits |= PublicKeyBit(keySlot);
}

void TokForgetPublicKey(TokenFsContext& fs, u32 keySlot) {
    fs.image->cacheBits &= ~PublicKeyBit(keySlot);
}
