// Device authentication, and the PINs of an application.
#include <algorithm>

#include "common/text.h"
#include "config/pin_lengths.h"
#include "config/profile_hooks.h"
#include "skf/call.h"

namespace {

constexpr u32 kMinDeviceKeyLen = 6;
constexpr u32 kDeviceKeyLen = 16;
constexpr u32 kProtectedDeviceKeyLen = 36;  // encrypted with the old key, and with a MAC

u32 ToPinType(ULONG skfType, PinType& type) {
    if (skfType != USER_TYPE && skfType != ADMIN_TYPE) return SAR_USER_TYPE_INVALID;
    type = skfType == USER_TYPE ? SLOT_PIN_USER : SLOT_PIN_ADMIN;
    return 0;
}

const u8* PinBytes(const char* pin) {
    return reinterpret_cast<const u8*>(pin);
}

// GM/T 0016 has a code of its own for a new PIN of a length that the bank does not allow. A missing one is left to the
// Slot API, which refuses it.
u32 CheckNewPinLength(PinType type, const char* pin) {
    if (!pin) return 0;
    const ProfileConfig* config = nullptr;
    KV_TRY(GetConfig(&config));
    return IsAllowedNewPin(*config, type, KvStrLenA(pin)) ? 0 : SAR_PIN_LEN_RANGE;
}

// Passes on the result of presenting a PIN, and tells how many tries that has left.
u32 ReportTries(u32 result, SlotAppHandle app, PinType type, ULONG& triesLeft) {
    if (result == 0) return CallSlotGetPinInfo(app, type, nullptr, AsU32(&triesLeft), nullptr);
    if (SLOT_IS_WRONG_PIN(result)) triesLeft = SLOT_TRIES_LEFT(result);
    if (SkfMapError(result) == SAR_PIN_LOCKED) triesLeft = 0;
    return result;
}

}  // namespace

ULONG DEVAPI SKF_ChangeDevAuthKey(DEVHANDLE hDev, const BYTE* pbKeyValue, ULONG ulKeyLen) {
    if (!pbKeyValue) return SAR_INVALIDPARAMERR;
    const bool plain = ulKeyLen >= kMinDeviceKeyLen && ulKeyLen <= kDeviceKeyLen;
    if (!plain && ulKeyLen != kProtectedDeviceKeyLen) return SAR_PIN_LEN_RANGE;
    return SkfCall<SkfDeviceRecord>(hDev, [&](const auto& dev) {
        SecretBytes key(pbKeyValue, pbKeyValue + ulKeyLen);
        if (plain) key.resize(kDeviceKeyLen);
        return CallSlotChangePin(dev.slot, SLOT_PIN_DEVICE, nullptr, 0, key.data(), Size32(key));
    });
}

ULONG DEVAPI SKF_DevAuth(DEVHANDLE hDev, const BYTE* pbAuthData, ULONG ulLen) {
    if (!pbAuthData || ulLen == 0) return SAR_INVALIDPARAMERR;
    return SkfCall<SkfDeviceRecord>(
        hDev, [&](const auto& dev) { return CallSlotVerifyPin(dev.slot, SLOT_PIN_DEVICE, pbAuthData, ulLen); });
}

ULONG DEVAPI SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPCSTR szOldPin, LPCSTR szNewPin,
                           ULONG* pulRetryCount) {
    return SkfCall<SkfApplicationRecord>(hApplication, [&](const auto& application) -> u32 {
        PinType type = 0;
        KV_TRY(ToPinType(ulPINType, type));
        if (!pulRetryCount) return SAR_INVALIDPARAMERR;
        KV_TRY(CheckNewPinLength(type, szNewPin));
        const u32 result = CallSlotChangePin(application.app, type, PinBytes(szOldPin), KvStrLenA(szOldPin),
                                             PinBytes(szNewPin), KvStrLenA(szNewPin));
        return ReportTries(result, application.app, type, *pulRetryCount);
    });
}

ULONG DEVAPI SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                            ULONG* pulRemainRetryCount, BOOL* pbDefaultPin) {
    return SkfCall<SkfApplicationRecord>(hApplication, [&](const auto& application) -> u32 {
        PinType type = 0;
        KV_TRY(ToPinType(ulPINType, type));
        if (!pulMaxRetryCount || !pulRemainRetryCount || !pbDefaultPin) return SAR_INVALIDPARAMERR;
        u32 isDefault = 0;
        KV_TRY(
            CallSlotGetPinInfo(application.app, type, AsU32(pulMaxRetryCount), AsU32(pulRemainRetryCount), &isDefault));
        *pbDefaultPin = isDefault == 1;
        return 0;
    });
}

ULONG DEVAPI SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPCSTR szPIN, ULONG* pulRetryCount) {
    PinType type = 0;
    KV_TRY(ToPinType(ulPINType, type));
    if (!pulRetryCount) return SAR_INVALIDPARAMERR;
    return SkfCall<SkfApplicationRecord>(hApplication, [&](const auto& application) {
        const u32 result = CallSlotVerifyPin(application.app, type, PinBytes(szPIN), KvStrLenA(szPIN));
        return ReportTries(result, application.app, type, *pulRetryCount);
    });
}

ULONG DEVAPI SKF_UnblockPIN(HAPPLICATION hApplication, LPCSTR szAdminPIN, LPCSTR szNewUserPIN, ULONG* pulRetryCount) {
    return SkfCall<SkfApplicationRecord>(hApplication, [&](const auto& application) -> u32 {
        if (!szAdminPIN || !szNewUserPIN || !pulRetryCount) return SAR_INVALIDPARAMERR;
        KV_TRY(CheckNewPinLength(SLOT_PIN_USER, szNewUserPIN));
        const u32 result = CallSlotUnblockPin(application.app, PinBytes(szAdminPIN), KvStrLenA(szAdminPIN),
                                              PinBytes(szNewUserPIN), KvStrLenA(szNewUserPIN));
        return ReportTries(result, application.app, SLOT_PIN_ADMIN, *pulRetryCount);
    });
}

ULONG DEVAPI SKF_ClearSecureState(HAPPLICATION hApplication) {
    return SkfCall<SkfApplicationRecord>(
        hApplication, [](const auto& application) { return CallSlotClearSecureState(application.app); });
}
