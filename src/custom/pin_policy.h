// The bank's rules: which operations need the PIN, and which demand that the initial PIN has been changed.
#pragma once

#include "common/types.h"

// `operation` is a SLOT_OP_*. Always 0; what cannot be decided is left as the caller preset it. `fallback` may be NULL.
u32 KV_API CustGetPinPolicy(u32 slot, u32 operation, u32* pinMode, u32* checkInitialPin, u32* fallback);

u32 KV_API CustGetPinCacheMode(u32 ignored, u32 what, u32* mode);

u32 KV_API CustGetSignatureLength(u32 slot, u32 keyType, u32 keyBits, u32 dataType, u32* sigLen);
