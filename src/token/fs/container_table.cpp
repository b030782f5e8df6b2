/*
 * Lets a caller edit a copy of a container's record and save it. Saving compares the copy with the
 * image, writes the differing bytes to the table's file, and then updates the image. The helpers
 * below pick the field for a part of a key by its object class.
 */
#include "token/fs/container_table.h"

#include "token/fs/file_system.h"
#include "token/fs/records.h"

u32 TokOpenContainer(u32 slot, u32 index, Container* container) {
    KV_TRY(TokGetContainerIndex(slot, index, &container->fs, &container->position));
    container->record = container->fs->image->containers[container->position];
    return 0;
}

u32 TokSaveContainer(const Container& container) {
    TokenFsContext& fs = *container.fs;
    ContainerRecord& cached = fs.image->containers[container.position];
    const ByteSpan bytes = BytesOf(container.record);
    const ByteRange changed = ChangedRange(BytesOf(cached), bytes);
    // An unchanged record needs no card access.
    if (changed.length == 0) return 0;

    // Makes the table the current file, which TokFsWrite below works on.
    KV_TRY(TokFsFind(fs, nullptr, kContainerTableFile, nullptr, SLOT_ZONE_PUBLIC));
    // Records lie back to back: if each took 100 bytes, a change at byte 7 of position 2 would go
    // to offset 207.
    const u32 offset = container.position * Size32(bytes) + changed.offset;
    // If the write fails or this process dies, the card may still have taken the bytes: the next use then asks it.
    fs.image->cacheBits &= ~kCachedContainerTable;
    KV_TRY(TokFsWrite(fs, offset, bytes.subspan(changed.offset, changed.length)));
    // The image follows only after the card has taken the bytes, and then counts as valid again.
    cached = container.record;
    fs.image->cacheBits |= kCachedContainerTable;
    return 0;
}

// Any class other than the two keys is treated as the certificate, here and in the two functions
// below.
u8& TokKeyPartBits(CntKeyEntry& entry, u32 objectClass) {
    if (objectClass == SLOT_OBJECT_PUBLIC_KEY) return entry.publicPart;
    return objectClass == SLOT_OBJECT_PRIVATE_KEY ? entry.privatePart : entry.certificate;
}

u32 TokKeyPartLength(const CntObjectLengths& lengths, u32 objectClass) {
    if (objectClass == SLOT_OBJECT_PUBLIC_KEY) return lengths.publicPart;
    if (objectClass == SLOT_OBJECT_PRIVATE_KEY) return lengths.privatePart;
    return lengths.certificate;
}

void TokSetKeyPartLength(CntObjectLengths& lengths, u32 objectClass, u32 length) {
    if (objectClass == SLOT_OBJECT_PUBLIC_KEY) {
        lengths.publicPart = length;
    } else if (objectClass == SLOT_OBJECT_PRIVATE_KEY) {
        lengths.privatePart = length;
    } else {
        lengths.certificate = length;
    }
}
