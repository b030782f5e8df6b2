// Symmetric keys, which the driver keeps for this process.
#pragma once

#include <kvtoken/slot.h>

#include "common/types.h"

// 0 for an algorithm that a session key cannot have.
u32 SessionKeyLength(KvCipherAlgId algorithm);
// Whether a key may be made or agreed for this SLOT_SKEY_MODE_*.
bool IsKeyMode(u32 mode);
