// The PIN cache spares the user typing the PIN for every signature. It holds only the transformed PIN, encrypted, in a
// record that the driver keeps. The caller holds the key.
#pragma once

#include <kvtoken/slot.h>

#include "common/types.h"
#include "token/context.h"

inline constexpr PinType kCachedPinTypes[] = {SLOT_PIN_USER, SLOT_PIN_FINGERPRINT_USER};

// The `where` of DrvClearPinCache.
inline constexpr u32 kConfiguredPinCache = 0;

// `type` is SLOT_PIN_USER, SLOT_PIN_USER_DIGEST or SLOT_PIN_FINGERPRINT_USER.
u32 TokStorePinCache(PinType type, const TokenContext* ctx, u32 app, const u8* pin, u32 pinLen);
bool TokIsPinCacheExpired(u32 expiry);

void ForgetCachedPins(const TokenContext& token, u32 app);
// Passes on the result of a verification. A PIN that the key rejects must not be offered again, at the cost of a try.
u32 ForgetCachedPinsIfWrong(const TokenContext& token, u32 app, u32 result);

// Also forgets what is known of the PIN's tries. Takes the key itself.
u32 ResetPinState(SlotAppHandle handle);
