// How the bank keeps a token's few containers free. Both steps run inside a Slot call that holds the key, and stop at
// the first error; what they have deleted by then stays deleted.
#pragma once

#include <kvtoken/slot.h>

#include "common/types.h"

// On a full token, deletes every container without a certificate: those are enrolments that were never finished.
u32 KV_API CustBeforeCntCreate(SlotAppHandle handle, const char* name);

// A renewed signature certificate replaces its predecessors in other containers, with their signature pairs. Exchange
// pairs stay, to decrypt what was sent to them. Other containers that are empty go too.
u32 KV_API CustAfterCntWriteCert(SlotCntHandle handle, u32 keySpec, const u8* cert, u32 certLen);
