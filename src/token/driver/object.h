// Objects: the files whose ids give them a SLOT_OBJECT_* class, among them the parts of container keys that are kept
// in files. The caller holds the key.
#pragma once

#include <kvtoken/token_objects.h>

#include "common/types.h"

// `which` is SLOT_OBJECTS_PUBLIC or SLOT_OBJECTS_PRIVATE.
u32 KV_API DrvObjectList(u32 slot, u32 app, u32 which, u32* ids, u32* count);
// Keeps the ids of one class.
u32 KV_API DrvObjectFilter(u32 slot, u32 app, u32 objectClass, u32* ids, u32* count);

u32 KV_API DrvObjectRead(u32 slot, u32 app, u32 id, u8* out, u32* len);
u32 KV_API DrvObjectWrite(u32 slot, u32 app, u32 id, const u8* data, u32 len);
// *id is the wanted id, or 0 for any; the part of a container key needs its id.
u32 KV_API DrvObjectCreate(u32 slot, u32 app, u32 objectClass, u32 size, u32* id);
u32 KV_API DrvObjectDelete(u32 slot, u32 app, u32 id);

// From a container key to the ids of its parts, and back. Each output may be NULL.
u32 KV_API DrvObjectGetKeyPairId(u32 slot, u32 app, u32 index, u32 keySpec, u32* pubId, u32* privId, u32* certId);
u32 KV_API DrvObjectGetCntHandle(u32 slot, u32 app, u32 id, u32* index, u32* keySpec);
