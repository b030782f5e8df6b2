// The bank's own steps inside the Slot API. The customer module defines the table.
#pragma once

#include <kvtoken/slot.h>

#include "common/types.h"
#include "config/profile_hooks.h"

struct HashDisplayInfo;

// The `fallback` of GetPinPolicy with which a failed fingerprint may give way to the PIN.
inline constexpr u32 kFallbackToPin = 2;

// A step marked optional is skipped when its slot is empty; any other empty slot is KV_E_BAD_DATA.
struct SlotHooks {
    u32 size;
    // Optional: the last step of the first start, and the first step of the last stop.
    u32(KV_API* OnLibInit)();
    u32(KV_API* OnLibFinal)();
    void* reserved2[2];
    // Optional, and both called with the key held.
    u32(KV_API* BeforeCntCreate)(SlotAppHandle app, const char* name);
    void* reserved5[2];
    u32(KV_API* AfterCntWriteCert)(SlotCntHandle cnt, u32 keySpec, const u8* cert, u32 certLen);
    // Finds what the key is to show in the data that a hash was fed. That data may be empty.
    u32(KV_API* ParseDisplayData)(u32 slot, u32 hashAlg, const u8* data, u32 dataLen, HashDisplayInfo* out);
    void* reserved9[2];
    // `operation` is a SLOT_OP_*, and *pinMode a ProfilePinMode. `fallback` may be NULL.
    u32(KV_API* GetPinPolicy)(u32 slot, u32 operation, u32* pinMode, u32* checkInitialPin, u32* fallback);
    // Not consulted by this layer.
    u32(KV_API* GetPinCacheMode)(u32 ignored, u32 what, u32* mode);
    // One PIN dialog and the verification of what was entered.
    u32(KV_API* UiVerifyPin)(SlotAppHandle app, PinType type, u32 uiMode);
    u32(KV_API* UiChangePin)(SlotAppHandle app, PinType type);
    void* reserved15;
    u32(KV_API* GetSignatureLength)(u32 slot, u32 keyType, u32 keyBits, u32 dataType, u32* sigLen);
    void* reserved17;
    // Anything but 0 refuses the call.
    u32(KV_API* CheckSession)();
    // Optional. *noUi starts as the configured value.
    u32(KV_API* GetNoUiMode)(u32* noUi);
    // Optional: replaces the built-in verification.
    u32(KV_API* VerifyPin)(u32 slot, u32 app, PinType type, const u8* pin, u32 pinLen);
};
static_assert(sizeof(void*) != 4 || (sizeof(SlotHooks) == 88 && offsetof(SlotHooks, CheckSession) == 76));

extern const SlotHooks SlotHookTable;
