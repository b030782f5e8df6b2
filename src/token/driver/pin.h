// The key's PINs, their retry counters, and the record in which the Slot API caches the user PIN.
// Every PIN but the input of DrvPinDigest is already transformed. The caller holds the key, and wipes the PINs.
#pragma once

#include <kvtoken/token_objects.h>

#include "common/types.h"
#include "token/card/pin_commands.h"

struct PinCacheRecord;
struct SlotRemoteAuthInfo;
struct TokenFsContext;

// Turns a PIN into the form that the card expects, and the type of an already transformed PIN into its plain type.
u32 KV_API DrvPinDigest(u32 slot, PinType* type, const u8* pin, u32 pinLen, u8* out, u32* outLen);

u32 KV_API DrvVerifyPin(u32 slot, u32 app, PinType type, const u8* pin, u32 pinLen);
u32 KV_API DrvChangePin(u32 slot, u32 app, PinType type, const u8* oldPin, u32 oldLen, const u8* newPin, u32 newLen);
u32 KV_API DrvUnblockPin(u32 slot, u32 app, const u8* soPin, u32 soLen, const u8* newPin, u32 newLen);
// This card has no remote unblock command: a valid request ends in KV_E_BAD_DATA.
u32 KV_API DrvUnblockPinRemote(u32 slot, u32 app, const SlotRemoteAuthInfo* auth, const u8* pinA, u32 lenA,
                               const u8* pinB, u32 lenB);
u32 KV_API DrvVerifyDevicePin(u32 slot, const u8* pin, u32 pinLen);
u32 KV_API DrvChangeDevicePin(u32 slot, const u8* newPin, u32 newLen);

// Each output may be NULL.
u32 KV_API DrvGetPinInfo(u32 slot, u32 app, PinType type, u32* maxTries, u32* triesLeft, u32* isDefault);

// Only the user PIN is cached: for any other type these do nothing and succeed.
u32 KV_API DrvGetPinCache(u32 slot, u32 app, PinType type, u32 mode, PinCacheRecord* out);
u32 KV_API DrvSetPinCache(u32 slot, u32 app, PinType type, const PinCacheRecord* record);
u32 KV_API DrvClearPinCacheEntry(u32 slot, u32 app, PinType type);
// `where` 0 is the configured place, 1 this process's own record.
u32 KV_API DrvClearPinCache(u32 slot, PinType type, u32 where);
u32 KV_API DrvResetPinState(u32 slot, u32 app, PinType type);
u32 KV_API DrvClearSecureState(u32 slot, u32 app);

struct TokPinInfo {
    u32 maxTries;
    u32 triesLeft;
    u32 state;
};
inline constexpr u32 kPinStateChanged = 1;  // the PIN is no longer the initial one

// The answer for the user PIN is kept in the shared image.
u32 TokReadPinInfo(TokenFsContext& fs, u32 reference, TokPinInfo& info);
