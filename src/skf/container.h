// The two key pairs of a container.
#pragma once

#include <kvtoken/slot.h>

#include "common/types.h"

inline u32 SkfKeySpec(bool signing) {
    return signing ? SLOT_KEYSPEC_SIGNATURE : SLOT_KEYSPEC_EXCHANGE;
}

u32 SkfGetKeyPairInfo(SlotCntHandle cnt, u32 keySpec, CntKeyInfo& pair);
