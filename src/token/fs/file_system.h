// The files of a token. Reads fill the image on demand; writes go to the card first. All of this takes a context from
// TokGetFormattedFsContext. A zone is SLOT_ZONE_PUBLIC or SLOT_ZONE_PRIVATE. Damage is SLOT_E_CHAIN_BROKEN.
#pragma once

#include <string>

#include "common/types.h"
#include "token/fs/card_files.h"
#include "token/fs/fs_context.h"

struct TokFsFile {
    u32 zone;  // the one in which it lies
    u32 size;
    u16 id;
    u32 firstBlock;
    std::string name;
};

// Looks for `name`, or for `id` when that is NULL, and makes what it finds the current file. `file` may be NULL.
// SLOT_E_NOT_FOUND also when the file's first block cannot be read.
u32 TokFsFind(TokenFsContext& fs, TokFsFile* file, u16 id, const char* name, u32 zone);
// The same in each zone of `zones`, the public one first.
u32 TokFsFindInZones(TokenFsContext& fs, TokFsFile* file, u16 id, const char* name, u32 zones);
// SLOT_E_NAME_EXISTS, or the card's error for a file that cannot be read, since that one may have the name.
u32 TokFsCheckNameIsFree(TokenFsContext& fs, const char* name, u32 zone);

// Of the current file. The offset must lie inside it even when there are no bytes: else SLOT_E_FILE_RANGE.
u32 TokFsRead(TokenFsContext& fs, u32 offset, MutableByteSpan out);
u32 TokFsWrite(TokenFsContext& fs, u32 offset, ByteSpan data);

// The new file becomes the current one. `name` may be NULL.
u32 TokFsCreate(TokenFsContext& fs, u16 id, u32 size, u32 zone, const char* name);
// Also overwrites its blocks.
u32 TokFsDelete(TokenFsContext& fs, u16 id, u32 zone);

u32 TokFsList(TokenFsContext& fs, u32 zone, std::vector<TokFsFile>* files);
// With `systemClass` the object files, else the user's.
u32 TokFsListIds(TokenFsContext& fs, u32 zone, bool systemClass, std::vector<u16>* ids);
// The user's files, with or without a name.
u32 TokFsListNamed(TokenFsContext& fs, u32 zone, std::vector<TokFsFile>* files);
// An id for a file that goes by its name.
u32 TokFsNewId(TokenFsContext& fs, u32 zone, u16* id);

// In bytes.
u32 TokFsFreeSpace(const TokenFsContext& fs, u32 zone);
