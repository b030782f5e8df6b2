// The steps of the driver that a build may replace. The customer module defines the table, from the steps of
// default_steps.h and its own. An empty slot is KV_E_BAD_DATA unless it says otherwise.
//
// Every length behind a pointer is the room on entry.
#pragma once

#include <kvtoken/keys.h>
#include <kvtoken/token_info.h>

#include "common/types.h"
#include "config/profile_hooks.h"

struct HashSignPart;
struct UICommandRecord;

using CosDigestPinFn = u32(KV_API*)(u32 slot, const u8* pin, u32 pinLen, u8* out, u32* outLen);
// These two write a whole command.
using CosBuildVerifyFn = u32(KV_API*)(u32 slot, u32 reference, const u8* pin, u32 pinLen, u8* out, u32* outLen);
using CosBuildChangeFn = u32(KV_API*)(u32 slot, u32 reference, const u8* oldPin, u32 oldLen, const u8* newPin,
                                      u32 newLen, u8* out, u32* outLen);
using CosVerifySignatureFn = u32(KV_API*)(u32 slot, const KvKeyRecord* pub, const HashSignPart* part, const u8* sig,
                                          u32 sigLen);

struct CosHooks {
    u32 size;
    u32(KV_API* Transmit)(u32 slot, const u8* cmd, u32 cmdLen, u8* resp, u32* respLen);
    u32(KV_API* GetSerial)(u32 slot, u8* out, u32* len);
    u32(KV_API* GetChallenge)(u32 slot, u32 viaTransmit, u8* out, u32 len);
    u32(KV_API* ReadFeatureBlob)(u32 slot, u8* out, u32 len);
    CosDigestPinFn DigestPin;
    CosDigestPinFn DigestPinPlain;
    CosDigestPinFn DigestPinPlain2;  // not consulted
    CosBuildVerifyFn BuildVerifyPin;
    CosBuildVerifyFn BuildVerifySm4Pin;
    CosBuildVerifyFn BuildVerifyDevicePin;
    CosBuildChangeFn BuildChangePin;
    CosBuildChangeFn BuildChangeDevicePin;
    u32(KV_API* InitTokenPin)(u32 slot, const SlotInitInfo* info, u8* resp, u32* respLen);
    u32(KV_API* SignWithConfirmation)(u32 slot, u32 keyFid, u32 keyAlg, u32 hashCode, const HashSignPart* part, u8* sig,
                                      u32* sigLen);
    CosVerifySignatureFn VerifyRsa;
    CosVerifySignatureFn VerifySm2;
    u32(KV_API* GetUiTimeout)(u32 slot, u32 operation, u32* seconds, u32* flags);
    void* reserved17;
    // Empty: dialogs get no such data.
    u32(KV_API* GetCustomerTlv)(u32 slot, u32 app, u32 dialogKind, u8* out, u16* len);
    CosBuildChangeFn BuildChangePin8;  // not consulted
    void* reserved20[3];
    // May replace *option, the key spec by which a new key's slot is chosen. Empty: it stays.
    u32(KV_API* GenKeyPairOption)(u32 slot, u32 app, u32 index, u32 keySpec, u32 alg, u32* option);
    // Empty: skipped.
    u32(KV_API* ShowTransactionResult)(u32 slot, UICommandRecord* record);
    void* reserved25[2];
    // Empty: the card's own signing command.
    u32(KV_API* SignHashOverride)(u32 slot, u32 keyFid, u32 keyAlg, u32 hashCode, const u8* hash, u32 hashLen, u8* sig,
                                  u32* sigLen);
};
static_assert(sizeof(void*) != 4 || sizeof(CosHooks) == 116);

extern const CosHooks CosHookTable;

inline u32 CosCallTransmit(u32 slot, const u8* cmd, u32 cmdLen, u8* resp, u32* respLen) {
    return CallHook(CosHookTable.Transmit, slot, cmd, cmdLen, resp, respLen);
}

// Through the secure channel.
inline u32 CosCallGetChallenge(u32 slot, u8* out, u32 len) {
    return CallHook(CosHookTable.GetChallenge, slot, 1U, out, len);
}
