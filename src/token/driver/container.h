// Containers and their certificates. A container's index counts from 1. The caller holds the key.
#pragma once

#include <kvtoken/token_objects.h>

#include "common/types.h"

struct Container;

// TokCheckApp, then TokOpenContainer.
u32 TokGetAppContainer(u32 slot, u32 app, u32 index, Container* container);

u32 KV_API DrvGetContainerId(u32 slot, u32 app, u32 index, u32* id);
// `ids` has room for the whole table; *count is only written.
u32 KV_API DrvCntList(u32 slot, u32 app, u32* ids, u32* count);
// The names, each with its NUL, and one more NUL. SLOT_E_NO_SPACE when *len is too small.
u32 KV_API DrvCntListName(u32 slot, u32 app, char* buf, u32* len);
u32 KV_API DrvCntFind(u32 slot, u32 app, const char* name, u32* index);
u32 KV_API DrvCntCreate(u32 slot, u32 app, const char* name, u32* index);
// `what` is made of SLOT_DELETE_* bits.
u32 KV_API DrvCntDelete(u32 slot, u32 app, u32 index, u32 what);
u32 KV_API DrvCntGetInfo(u32 slot, u32 app, u32 index, CntInfoRecord* info);

// `alg` is SLOT_KEYGEN_RSA or SLOT_KEYGEN_ECC. A generation that fails leaves the container's old key in place.
u32 KV_API DrvCntGenKey(u32 slot, u32 app, u32 index, u32 keySpec, u32 alg, u32 bits, u32 flags);

u32 KV_API DrvCntWriteCert(u32 slot, u32 app, u32 index, u32 keySpec, const u8* data, u32 len);
u32 KV_API DrvCntReadCert(u32 slot, u32 app, u32 index, u32 keySpec, u8* out, u32* len);

// Notes the validity dates of a stored certificate where the key's own screen finds them.
u32 TokStoreCertValidity(u32 slot, u32 index, u32 keySpec);
