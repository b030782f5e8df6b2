// The token core's own steps for the CosHookTable.
#pragma once

#include "token/card/hooks.h"

// Picks the secure channel by the version of the key's operating system.
u32 KV_API CosTransmit(u32 slot, const u8* cmd, u32 cmdLen, u8* resp, u32* respLen);
u32 KV_API CosGetSerial(u32 slot, u8* out, u32* len);
u32 KV_API CosGetChallenge(u32 slot, u32 viaTransmit, u8* out, u32 len);
u32 KV_API CosReadFeatures(u32 slot, u8* out, u32 len);
u32 KV_API CosGetUiTimeout(u32 slot, u32 operation, u32* seconds, u32* flags);
u32 KV_API CosGenKeyPairOption(u32 slot, u32 app, u32 index, u32 keySpec, u32 alg, u32* option);

// The 16 bytes that stand for a PIN on this key and on no other.
u32 KV_API CosDigestPin(u32 slot, const u8* pin, u32 pinLen, u8* out, u32* outLen);
u32 KV_API CosCopyPin(u32 slot, const u8* pin, u32 pinLen, u8* out, u32* outLen);
// But for the device PIN's, each of these commands answers a fresh challenge, and must be the next one sent.
u32 KV_API CosBuildVerifyUserPin(u32 slot, u32 reference, const u8* pin, u32 pinLen, u8* out, u32* outLen);
u32 KV_API CosBuildVerifySm4Pin(u32 slot, u32 reference, const u8* pin, u32 pinLen, u8* out, u32* outLen);
u32 KV_API CosBuildVerifyDevicePin(u32 slot, u32 reference, const u8* pin, u32 pinLen, u8* out, u32* outLen);
u32 KV_API CosBuildChangePin(u32 slot, u32 reference, const u8* oldPin, u32 oldLen, const u8* newPin, u32 newLen,
                             u8* out, u32* outLen);
u32 KV_API CosBuildChangeDevicePin(u32 slot, u32 reference, const u8* oldPin, u32 oldLen, const u8* newPin, u32 newLen,
                                   u8* out, u32* outLen);
u32 KV_API CosInitTokenPin(u32 slot, const SlotInitInfo* info, u8* resp, u32* respLen);

u32 KV_API CosSignWithConfirmation(u32 slot, u32 keyFid, u32 keyAlg, u32 hashCode, const HashSignPart* part, u8* sig,
                                   u32* sigLen);
// Starts the notice's countdown anew.
u32 KV_API CosShowTransactionResult(u32 slot, UICommandRecord* record);
// These finish the hash on the computer.
u32 KV_API CosVerifyRsa(u32 slot, const KvKeyRecord* pub, const HashSignPart* part, const u8* sig, u32 sigLen);
u32 KV_API CosVerifySm2(u32 slot, const KvKeyRecord* pub, const HashSignPart* part, const u8* sig, u32 sigLen);

// A table of all these, to which a build adds its own.
constexpr CosHooks CosDefaultHooks() {
    CosHooks hooks{};
    hooks.size = sizeof(CosHooks);
    hooks.Transmit = CosTransmit;
    hooks.GetSerial = CosGetSerial;
    hooks.GetChallenge = CosGetChallenge;
    hooks.ReadFeatureBlob = CosReadFeatures;
    hooks.DigestPin = CosDigestPin;
    hooks.DigestPinPlain = CosCopyPin;
    hooks.DigestPinPlain2 = CosCopyPin;
    hooks.BuildVerifyPin = CosBuildVerifyUserPin;
    hooks.BuildVerifySm4Pin = CosBuildVerifySm4Pin;
    hooks.BuildVerifyDevicePin = CosBuildVerifyDevicePin;
    hooks.BuildChangePin = CosBuildChangePin;
    hooks.BuildChangeDevicePin = CosBuildChangeDevicePin;
    hooks.InitTokenPin = CosInitTokenPin;
    hooks.SignWithConfirmation = CosSignWithConfirmation;
    hooks.VerifyRsa = CosVerifyRsa;
    hooks.VerifySm2 = CosVerifySm2;
    hooks.GetUiTimeout = CosGetUiTimeout;
    hooks.GenKeyPairOption = CosGenKeyPairOption;
    hooks.ShowTransactionResult = CosShowTransactionResult;
    return hooks;
}
