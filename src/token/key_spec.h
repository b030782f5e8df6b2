// Which of a container's two key pairs is meant.
#pragma once

#include <kvtoken/token_objects.h>

#include "common/types.h"

constexpr bool IsKeySpec(u32 keySpec) {
    return keySpec == SLOT_KEYSPEC_EXCHANGE || keySpec == SLOT_KEYSPEC_SIGNATURE;
}
