// Opening and closing a token, and hearing of what happened to it meanwhile. The caller holds the key.
#pragma once

#include "common/types.h"
#include "token/identity.h"

// A token without a file system opens too, so that it can be initialised.
u32 KV_API DrvOpenToken(u32 slot, TokenIdBlock* idBlock, TokenIdentity* identity);
u32 KV_API DrvCloseToken(u32 slot, u32 reason);

// Notes in the image that the key was in use until now.
u32 KV_API DrvTouch(u32 slot);

// The SlotDevEvent bits since this process's last poll. With `noCounters` it only looks for a wake from sleep.
u32 KV_API DrvPollEvents(u32 slot, u32 noCounters, u32* bits);
u32 KV_API DrvNotifyChange(u32 slot, u32 bits);
// Drops what those events have made stale.
u32 KV_API DrvRefreshCaches(u32 slot, u32 bits);
