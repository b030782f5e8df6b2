// Symmetric keys, which the driver keeps for this process.
#pragma once

#include <kvtoken/slot.h>

#include "common/types.h"

// 0 for an algorithm that a session key cannot have.
u32 SessionKeyLength(KvCipherAlgId algorithm);
