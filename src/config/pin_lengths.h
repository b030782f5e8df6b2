// The lengths that the bank's profile allows for a PIN that is being set.
#pragma once

#include <kvtoken/token_objects.h>

#include "config/profile_config.h"

inline bool IsAllowedNewPin(const ProfileConfig& config, PinType type, u32 len) {
    if (type == SLOT_PIN_ADMIN) return len >= config.soPinMinLen && len <= config.soPinMaxLen;
    return len >= config.userPinMinLen && len <= config.userPinMaxLen;
}
