// The user files of the token file system. A `fileId` carries its zone in SLOT_FILE_ID_PRIVATE.
// The caller holds the key.
#pragma once

#include <kvtoken/token_objects.h>

#include "common/types.h"

constexpr bool IsZone(u32 zone) {
    return zone == SLOT_ZONE_PUBLIC || zone == SLOT_ZONE_PRIVATE;
}

// The id of a new file goes to *fileId unless that is NULL.
u32 KV_API DrvFileCreate(u32 slot, const FileAttrRecord* attr, u32* fileId);
u32 KV_API DrvFileCreateViaName(u32 slot, const char* name, u32 size, u32 zone, u32* fileId);
u32 KV_API DrvFileCreateViaNameEx(u32 slot, u32 app, const char* name, u32 size, u32 readRights, u32 writeRights,
                                  u32* fileId);
u32 KV_API DrvFileDelete(u32 slot, u32 app, u32 fileId);

// `id` is the 16-bit id on the token; the public zone is searched first.
u32 KV_API DrvFileFind(u32 slot, u32 id, u32* fileId);
u32 KV_API DrvFileFindEx(u32 slot, u32 app, const char* name, u32* fileId);

u32 KV_API DrvFileGetAttr(u32 slot, u32 fileId, FileAttrRecord* out);
u32 KV_API DrvFileGetAttrEx(u32 slot, u32 app, u32 fileId, FileAttrExRecord* out);
// The name without a NUL.
u32 KV_API DrvFileGetName(u32 slot, u32 app, u32 fileId, char* out, u32* len);

u32 KV_API DrvFileRead(u32 slot, u32 app, u32 fileId, u8* out, u32 offset, u32 len);
u32 KV_API DrvFileWrite(u32 slot, u32 app, u32 fileId, const u8* data, u32 offset, u32 len);

u32 KV_API DrvFileEnum(u32 slot, u32 zone, u32* fileIds, u32* count);
// The names of both zones, each with its NUL. No further NUL follows, but there must be room for one.
u32 KV_API DrvFileEnumName(u32 slot, u32 app, char* buf, u32* len);
