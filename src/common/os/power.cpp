#include "common/os/system.h"
#include "common/os/win32.h"

#include <powrprof.h>

u32 KvGetLastWakeTime(u64* out) {
    if (!out) return KV_E_INVALID_PARAM;
    *out = 0;
    return static_cast<u32>(CallNtPowerInformation(LastWakeTime, nullptr, 0, out, sizeof(*out)));
}
