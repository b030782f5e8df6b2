// The system calls that the transports share. Everything above this table is portable, and tests point the table at
// simulated devices. HID, PC/SC and SCSI each have a further table for the calls that only they make.
#pragma once

#include <string>

#include "common/guard.h"
#include "common/os/sync.h"
#include "common/types.h"

struct DeviceGuid {
    u32 data1;
    u16 data2;
    u16 data3;
    std::array<u8, 8> data4;

    bool operator==(const DeviceGuid&) const = default;
};
static_assert(sizeof(DeviceGuid) == 16);

// A node of the Plug and Play tree.
using DeviceNode = u32;

struct DeviceInterface {
    std::string path;
    DeviceNode node;
};

enum class DeviceAccess { ReadWrite, Write };

// The Windows errors that the transports tell apart.
enum WindowsError : u32 {
    kErrorBadCommand = 22,
    kErrorCrc = 23,
    kErrorGenFailure = 31,
    kErrorNotSupported = 50,
    kErrorInvalidParameter = 87,
    kErrorSemTimeout = 121,
    kErrorNullContextHandle = 1775,
};

struct DeviceSystem {
    // The interfaces of a class whose devices are present.
    std::vector<DeviceInterface> (*ListInterfaces)(const DeviceGuid& interfaceClass);
    bool (*GetParentNode)(DeviceNode node, DeviceNode* parent);
    bool (*GetDriverKey)(DeviceNode node, std::string* driverKey);
    bool (*GetInstanceId)(DeviceNode node, std::string* instanceId);

    // Shared, and for synchronous requests. NULL when it cannot be opened.
    KvHandle (*Open)(const char* path, DeviceAccess access);
    void (*Close)(KvHandle file);
    // 0 or a Windows error. `in` and `out` may be the same bytes.
    u32 (*IoControl)(KvHandle file, u32 code, ByteSpan in, MutableByteSpan out, u32* returned);

    // The device path that the application's settings file gives for a slot; empty when it gives none.
    std::string (*GetPinnedPath)(const char* appName, u32 slot);
};

extern DeviceSystem deviceSystem;
