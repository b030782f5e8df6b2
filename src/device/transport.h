// The operations through which the device manager drives every transport, and what their framings share.
#pragma once

#include <string>

#include "common/byte_cursor.h"
#include "common/guard.h"
#include "device/device_manager.h"
#include "device/system/device_system.h"

// A device as a transport found it.
struct FoundDevice {
    std::string path;
    std::string driverKey;  // of its USB device node; empty for readers and driver devices
    u32 id;
    DevTransportType type;
};

// The base of each transport's own record of an open device.
struct TransportHandle : NonCopyable {
    virtual ~TransportHandle() = default;
};

enum class TransportMode { Plain, HidSecure };

// Its result does not stop the enumeration.
using DeviceFoundFn = u32 (*)(const FoundDevice& device);

struct TransportOps {
    u32 (*Init)();
    u32 (*Final)();
    u32 (*Enumerate)(DeviceFoundFn onFound);
    u32 (*Open)(const char* path, DeviceClass deviceClass, TransportHandle** out);
    // 0 when the device is there. Another thread may be in the middle of an exchange.
    u32 (*Presence)(TransportHandle& handle);
    u32 (*Close)(TransportHandle* handle);
    // Appends the answer's data, whatever its status word, which is the result. An empty command only receives.
    u32 (*Transmit)(TransportHandle& handle, TransportMode mode, ByteSpan command, ByteWriter& answer);
    u32 (*Reset)(TransportHandle& handle, ByteWriter& answer);
};

// In the order in which they are started, searched and stopped.
inline constexpr DevTransportType kTransportTypes[] = {DEV_TRANSPORT_HID, DEV_TRANSPORT_PCSC, DEV_TRANSPORT_SCSI,
                                                       DEV_TRANSPORT_GUID_DRIVER, DEV_TRANSPORT_MWDEV};

u32 DevMgrGetTransportOps(u32 type, TransportOps* ops);

// The Init and Final of a transport without state of its own.
u32 DevNothingToDo();
u32 DevCloseHandle(TransportHandle* handle);

// The Open of a transport whose handle is made around a DeviceFile named `file`.
template <class Handle, class... Args>
u32 DevOpenHandle(TransportHandle** out, Args... args) {
    return CatchNoMemory(DEV_E_NO_MEMORY, [&] {
        auto handle = std::make_unique<Handle>(args...);
        if (!handle->file.IsOpen()) return DEV_E_DEVICE_ABSENT;
        *out = handle.release();
        return 0u;
    });
}

// Fills in the driver key of `usbNode` or, for one interface of a composite device, of the device above it.
bool DevReadDriverKey(DeviceNode usbNode, FoundDevice& device);

// Asks for `length` bytes of the answer, or with 0 for what there is.
constexpr std::array<u8, 5> MakeGetResponse(u8 length = 0) {
    return {0x00, 0xC0, 0x00, 0x00, length};
}

// DEV_E_BAD_FRAME when the answer has no room for the data.
u32 DevAppendData(ByteWriter& answer, ByteSpan data);
// The same for data that ends in a status word, which becomes the result.
u32 DevAppendResponse(ByteWriter& answer, ByteSpan dataAndStatus);
