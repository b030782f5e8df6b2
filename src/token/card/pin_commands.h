// The card commands that verify, change and unblock a PIN. The PINs are already transformed.
#pragma once

#include "common/types.h"

// How the card's commands name its PINs.
inline constexpr u32 kUserPinReference = 1;
inline constexpr u32 kSm4PinReference = 2;
inline constexpr u32 kAdminPinReference = 3;
inline constexpr u32 kDevicePinReference = 4;

u32 CosVerifyPin(u32 slot, u32 reference, ByteSpan pin);
u32 CosChangePin(u32 slot, u32 reference, ByteSpan oldPin, ByteSpan newPin);
// Sets the user PIN on the authority of the administrator PIN. The first 16 bytes of each are used.
u32 CosUnblockPin(u32 slot, ByteSpan soPin, ByteSpan newPin);
