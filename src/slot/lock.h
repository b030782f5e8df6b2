// The hold that a caller keeps on a key across several calls.
#pragma once

#include <kvtoken/slot.h>

#include "common/types.h"

// Whether the calling thread holds the key for a Slot function that is still running, and not only by SlotLock.
bool IsInsideSlotCall(SlotId slot);
