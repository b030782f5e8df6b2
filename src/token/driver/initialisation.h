// Erasing a token and giving it a new file system, which the key does by itself. The caller holds the key.
#pragma once

#include <kvtoken/token_info.h>

#include "common/types.h"

u32 KV_API DrvInitToken(u32 slot, const SlotInitInfo* info);

// This card cannot be initialised remotely: a valid request ends in KV_E_BAD_DATA.
u32 KV_API DrvGetRemoteAuthParam(u32 slot, u32 app, u32 kind, u8* out, u32 arg, u32* outLen);
u32 KV_API DrvInitTokenRemote(u32 slot, const SlotRemoteAuthInfo* auth, const SlotInitInfo* info, u32 a, u32 b);

// Whether the bank's remote requests can be of this kind and hash.
u32 TokCheckRemoteAuth(const SlotRemoteAuthInfo& auth);
