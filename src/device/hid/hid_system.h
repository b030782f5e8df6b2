// The calls of the HID class driver.
#pragma once

#include "device/system/device_system.h"

struct HidSystem {
    DeviceGuid (*GetHidGuid)();
    bool (*GetAttributes)(KvHandle file);
    // 0 or a Windows error. The first byte of a report is its id, for reading too.
    u32 (*SetFeature)(KvHandle file, ByteSpan report);
    u32 (*GetFeature)(KvHandle file, MutableByteSpan report);
};

extern HidSystem hidSystem;
