// The lengths that the bank's profile allows for a PIN that is being set. Every way of setting one applies them before
// anything reaches the key, so that no program can set a PIN that the PIN dialog would not take.
#pragma once

#include "config/pin_lengths.h"
#include "config/profile_hooks.h"
#include "slot/call.h"

// SLOT_E_INVALID_PARAM for a plain user or administrator PIN outside its lengths.
inline u32 CheckNewPin(PinType type, u32 len) {
    const ProfileConfig* config = nullptr;
    KV_TRY(GetConfig(&config));
    return IsAllowedNewPin(*config, type, len) ? 0 : SLOT_E_INVALID_PARAM;
}
