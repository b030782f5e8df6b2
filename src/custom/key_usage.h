// What a new key pair may be used for.
#pragma once

#include <kvtoken/slot.h>

#include "common/types.h"

// The usage flags of SlotCntGenKey.
inline constexpr u32 kUsageWithoutDisplay = 5;
inline constexpr u32 kUsageWithDisplay = 6;
inline constexpr u32 kUsageAny = SLOT_SIGN_MODE_ALL;

// On a key that takes a usage, a container whose name begins with "@1", "@2" or "@3" chooses one of the three above;
// otherwise *usage becomes `usual`. A failure leaves it alone.
u32 CustChooseKeyUsage(SlotId slot, SlotCntHandle cnt, u32 usual, u32* usage);
