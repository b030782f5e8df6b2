// One dialog each, and what the key says to the PINs that were entered. The key is not held while the user types.
#pragma once

#include <kvtoken/slot.h>

#include "common/types.h"

u32 KV_API CustUiVerifyPin(SlotAppHandle handle, PinType type, u32 uiMode);
u32 KV_API CustUiChangePin(SlotAppHandle handle, PinType type);
