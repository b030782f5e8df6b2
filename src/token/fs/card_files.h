// The card's flat files, as far as the image keeps track of them.
#pragma once

#include "common/types.h"
#include "token/fs/fs_context.h"

// Sends nothing when the file is selected already.
u32 TokFsSelect(TokenFsContext& fs, u16 fid);
// For after anything that may have changed the card's selection behind the image's back.
void TokFsForgetSelection(TokenFsContext& fs);

// Select, then read or write. Neither touches the image's copy.
u32 TokReadCardFile(TokenFsContext& fs, u16 fid, u32 offset, MutableByteSpan out);
u32 TokWriteCardFile(TokenFsContext& fs, u16 fid, u32 offset, ByteSpan data);

// The same for the files of a key slot.
u32 TokReadPublicKeyFile(TokenFsContext& fs, u16 fid, u32 keyLen, KvKeyRecord* out);

// Makes kHeaderFile hold `bytes` at `offset`, somewhere before its blocks: what differs from the image's copy is
// written to the card and then to the image.
u32 TokWriteHeaderFile(TokenFsContext& fs, u32 offset, ByteSpan bytes);

struct ByteRange {
    u32 offset;
    u32 length;
};
// From the first to the last byte in which two equally long runs differ; empty when they are equal.
ByteRange ChangedRange(ByteSpan before, ByteSpan after);

// The bytes of the image at a range that its layout vouches for.
inline MutableByteSpan ImageBytes(const TokenFsContext& fs, u32 offset, u32 length) {
    return MutableByteSpan(reinterpret_cast<u8*>(fs.image), fs.imageSize).subspan(offset, length);
}
