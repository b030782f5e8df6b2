/*
 * Creates, lists, deletes and opens the applications of a token for a device handle. The token
 * work runs in a body given to SkfCall, so it starts with the token locked and the attach checked,
 * and a lower layer's code is mapped on the way out. Create and open end by wrapping the token's
 * application handle in a new SKF handle. Delete, and create on a single-application token, also
 * close the handles that the change on the token has made stale.
 */
#include "common/text.h"
#include "config/pin_lengths.h"
#include "config/profile_hooks.h"
#include "skf/call.h"
#include "skf/close.h"
#include "skf/rights.h"

namespace {

// GM/T 0016 has a code of its own for a new PIN of a length that the bank does not allow, which the Slot library
// refuses as a bad argument.
bool IsPinOutsideLengths(const char* adminPin, const char* userPin) {
    const ProfileConfig* config = nullptr;
    // Without a configuration the lengths are unknown, so the caller keeps the result it already
    // has.
    if (GetConfig(&config) != 0) return false;
    const auto outside = [&](PinType type, const char* pin) {
        // A null PIN has no length to judge and stays a plain bad argument.
        return pin && !IsAllowedNewPin(*config, type, KvStrLenA(pin));
    };
    return outside(SLOT_PIN_ADMIN, adminPin) || outside(SLOT_PIN_USER, userPin);
}

}  // namespace

ULONG DEVAPI SKF_CreateApplication(DEVHANDLE hDev, LPCSTR szAppName, LPCSTR szAdminPin, DWORD dwAdminPinRetryCount,
                                   LPCSTR szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                   HAPPLICATION* phApplication) {
    if (!phApplication) return SAR_INVALIDPARAMERR;
    KV_TRY(SkfCheckAccessRight(dwCreateFileRights));
    return SkfCall<SkfDeviceRecord>(hDev, [&](const SkfRecord& dev) -> u32 {
        u32 cosType = 0;
        // Read before the create, so that a failure here returns while the token is still
        // unchanged.
        KV_TRY(SkfGetCosType(dev.slot, cosType));
        SlotAppHandle app = 0;
        const u32 result =
            CallSlotAppCreate(dev.slot, szAppName, szAdminPin, KvStrLenA(szAdminPin), dwAdminPinRetryCount, szUserPin,
                              KvStrLenA(szUserPin), dwUserPinRetryCount, dwCreateFileRights, &app);
        // Has to stand before KV_TRY, which would return the general code.
        if (result == SLOT_E_INVALID_PARAM && IsPinOutsideLengths(szAdminPin, szUserPin)) return SAR_PIN_LEN_RANGE;
        KV_TRY(result);
        // A token with one application has erased itself for the new one.
        if (cosType == TOKEN_COS_SINGLE_APP) SkfCloseApplications(dev);
        // Made after the old handles are closed, or the new one would be closed with them.
        return SkfNewHandle(SkfApplicationRecord{dev, szAppName ? szAppName : "", app}, phApplication);
    });
}

ULONG DEVAPI SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize) {
    return SkfCall<SkfDeviceRecord>(hDev, [&](const auto& dev) {
        return pulSize ? CallSlotAppEnum(dev.slot, szAppName, AsU32(pulSize)) : SAR_INVALIDPARAMERR;
    });
}

ULONG DEVAPI SKF_DeleteApplication(DEVHANDLE hDev, LPCSTR szAppName) {
    return SkfCall<SkfDeviceRecord>(hDev, [&](const auto& dev) -> u32 {
        KV_TRY(CallSlotAppDelete(dev.slot, szAppName));
        // Reached only when the token has deleted the application; after a refusal its handles
        // stay open.
        SkfCloseMatching(SkfHandleTag::Application, dev, [&](const SkfRecord& open) {
            return static_cast<const SkfApplicationRecord&>(open).name == szAppName;
        });
        return 0;
    });
}

ULONG DEVAPI SKF_OpenApplication(DEVHANDLE hDev, LPCSTR szAppName, HAPPLICATION* phApplication) {
    if (!phApplication) return SAR_INVALIDPARAMERR;
    return SkfCall<SkfDeviceRecord>(hDev, [&](const SkfRecord& dev) -> u32 {
        SlotAppHandle app = 0;
        KV_TRY(CallSlotAppOpen(dev.slot, szAppName, &app));
        return SkfNewHandle(SkfApplicationRecord{dev, szAppName, app}, phApplication);
    });
}
