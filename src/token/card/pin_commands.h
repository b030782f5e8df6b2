// The card commands that verify, change and unblock a PIN. The PINs are already transformed.
#pragma once

#include "common/types.h"

// The hook step for PINs that the card takes as they are.
u32 KV_API CosCopyPin(u32 slot, const u8* pin, u32 pinLen, u8* out, u32* outLen);

u32 CosVerifyPin(u32 slot, u32 reference, ByteSpan pin);
u32 CosChangePin(u32 slot, u32 reference, ByteSpan oldPin, ByteSpan newPin);
// Sets the user PIN on the authority of the administrator PIN. The first 16 bytes of each are used.
u32 CosUnblockPin(u32 slot, ByteSpan soPin, ByteSpan newPin);
