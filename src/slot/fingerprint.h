// Tokens with a fingerprint reader, on which a finger can stand in for a PIN.
#pragma once

#include <kvtoken/slot.h>

#include "common/types.h"
#include "token/context.h"

// TokenInfo.tokenClass of such a token.
inline constexpr u32 kFingerprintTokenClass = 5;

inline bool IsFingerprintType(PinType type) {
    return type == SLOT_PIN_FINGERPRINT_USER || type == SLOT_PIN_FINGERPRINT_ADMIN;
}

// The PIN that a fingerprint type stands in for.
inline PinType PinBehindFingerprint(PinType type) {
    return type == SLOT_PIN_FINGERPRINT_USER ? SLOT_PIN_USER : SLOT_PIN_ADMIN;
}

// Turns a fingerprint type into that PIN unless the token has such a fingerprint. Other types stay.
u32 MapFingerprintPinType(SlotAppHandle app, PinType& type);

// Has the key read a finger, and keeps the PIN cache up to date. The caller holds the key.
u32 VerifyFingerprint(const TokenContext& token, u32 app, PinType type, u32 value);
// The same with a value of the caller's. Takes the key itself.
u32 SetFingerprintPinParam(SlotAppHandle app, PinType type, u32 value);
