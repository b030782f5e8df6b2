#include "token/driver_list.h"

#include "common/interface_record.h"
#include "config/profile_hooks.h"
#include "device/device_manager.h"

namespace {

// The two words of the header, and one method of a 32-bit caller.
constexpr u32 kMinListSize = 12;

}  // namespace

u32 TokGetDriverFunctionList(DriverFunctionList* list, u32 deviceClass) {
    if (!list || list->cbSize < kMinListSize) return SLOT_E_INVALID_PARAM;
    if (deviceClass == DEV_CLASS_CHUNKED) return KV_E_BAD_DATA;
    if (deviceClass != DEV_CLASS_STANDARD) return SLOT_E_INVALID_PARAM;

    DriverFunctionList full{};
    full.cbSize = sizeof(full);
    full.version = kDriverListVersion;
    KV_TRY(CallHook(ProfileHookTable.GetDriverFunctionList, &full));
    KvHandOutInterface(full, list);
    return 0;
}

u32 KV_API DrvGetFunctionList(DriverFunctionList* list) {
#define KV_SET_METHOD(name) list->name = Drv##name;
#define KV_CLEAR_METHOD(name) list->name = nullptr;
    KV_DRIVER_METHODS(KV_SET_METHOD, KV_CLEAR_METHOD)
#undef KV_CLEAR_METHOD
#undef KV_SET_METHOD
    return 0;
}
