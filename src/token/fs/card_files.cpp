/*
 * Selects, reads and writes the card's files, and remembers the selected one in the image so that
 * repeated operations skip the select. Header writes also keep the image's copy in step: they send
 * the range that differs, and update the copy once the card has accepted it.
 */
#include "token/fs/card_files.h"

#include <algorithm>

#include "common/byte_cursor.h"
#include "token/card/file_commands.h"

namespace {

// After a failure nobody knows what the card has selected: it may have lost its power.
u32 ForgetSelectionOnFailure(TokenFsContext& fs, u32 result) {
    // With the selection forgotten, the next operation selects its file again.
    if (result != 0) TokFsForgetSelection(fs);
    return result;
}

}  // namespace

u32 TokFsSelect(TokenFsContext& fs, u16 fid) {
    // In selectedFile, 0 means that the selection is unknown, so a request for file 0 is sent
    // regardless.
    if (fid != 0 && fs.image->selectedFile == fid) return 0;
    // Forgotten before the command, so that a failed select does not leave the former file
    // recorded.
    TokFsForgetSelection(fs);
    KV_TRY(CosSelectFile(fs.slotId, fid));
    fs.image->selectedFile = fid;
    return 0;
}

void TokFsForgetSelection(TokenFsContext& fs) {
    fs.image->selectedFile = 0;
}

u32 TokReadCardFile(TokenFsContext& fs, u16 fid, u32 offset, MutableByteSpan out) {
    KV_TRY(TokFsSelect(fs, fid));
    return ForgetSelectionOnFailure(fs, CosReadBinary(fs.slotId, offset, out));
}

u32 TokWriteCardFile(TokenFsContext& fs, u16 fid, u32 offset, ByteSpan data) {
    KV_TRY(TokFsSelect(fs, fid));
    return ForgetSelectionOnFailure(fs, CosUpdateBinary(fs.slotId, offset, data));
}

u32 TokReadPublicKeyFile(TokenFsContext& fs, u16 fid, u32 keyLen, KvKeyRecord* out) {
    KV_TRY(TokFsSelect(fs, fid));
    return ForgetSelectionOnFailure(fs, CosReadPubKeyFile(fs.slotId, keyLen, out));
}

u32 TokWriteHeaderFile(TokenFsContext& fs, u32 offset, ByteSpan bytes) {
    const TokenImageRegions& regions = fs.layout.regions;
    if (!RangeFits(offset, bytes.size(), regions.zone1 - regions.header)) return COS_E_OFFSET_RANGE;
    const MutableByteSpan copy = ImageBytes(fs, regions.header + offset, Size32(bytes));
    const ByteRange changed = ChangedRange(copy, bytes);
    if (changed.length == 0) return 0;

    // These bytes have no loaded bits of their own. If the write fails or this process dies, the card may still have
    // taken them.
    fs.image->loaded = 0;
    KV_TRY(TokWriteCardFile(fs, kHeaderFile, offset + changed.offset, bytes.subspan(changed.offset, changed.length)));
    // Copies everything, though only a part was sent: outside that range both sides are equal
    // already.
    std::ranges::copy(bytes, copy.begin());
    fs.image->loaded = 1;
    return 0;
}

ByteRange ChangedRange(ByteSpan before, ByteSpan after) {
    u32 first = 0;
    u32 end = Size32(after);
    while (first < end && before[first] == after[first]) ++first;
    while (first < end && before[end - 1] == after[end - 1]) --end;
    // From 1 2 3 4 to 1 9 3 8 gives offset 1 and length 3; the equal byte in the middle goes
    // along. For equal runs `first` reaches `end`, and the length is 0.
    return {first, end - first};
}
