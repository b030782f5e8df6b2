// The key with which a token protects the public keys that it hands out. The caller holds the key.
#pragma once

#include <kvtoken/token_info.h>

#include "common/types.h"

u32 KV_API DrvGetProtectKeyInfo(u32 slot, SlotProtectKeyInfo* info);
// Only one bank's keys allow this; SLOT_E_NOT_SUPPORTED in the builds for all others.
u32 KV_API DrvUpdateProtectKey(u32 slot, const SlotProtectKeyRequest* request);
