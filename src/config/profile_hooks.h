// How the generic layers reach the bank's configuration and its driver. The customer module defines the table.
#pragma once

#include "common/types.h"
#include "config/profile_config.h"

struct DriverFunctionList;

struct ProfileHooks {
    u32 size;
    u32(KV_API* GetConfig)(const ProfileConfig** out);
    u32(KV_API* GetDriverFunctionList)(DriverFunctionList* list);
    void* reserved[2];
};
static_assert(sizeof(void*) != 4 || sizeof(ProfileHooks) == 20);

extern const ProfileHooks ProfileHookTable;

// Calls a slot of any layer's hook table that the caller cannot do without; an empty one is KV_E_BAD_DATA.
template <class Hook, class... Args>
u32 CallHook(Hook hook, Args... args) {
    return hook ? hook(args...) : KV_E_BAD_DATA;
}

// Calls a slot whose step is skipped when it is empty.
template <class Hook, class... Args>
u32 CallOptionalHook(Hook hook, Args... args) {
    return hook ? hook(args...) : 0;
}

// The configuration, as every generic layer gets it.
inline u32 GetConfig(const ProfileConfig** out) {
    return CallHook(ProfileHookTable.GetConfig, out);
}
