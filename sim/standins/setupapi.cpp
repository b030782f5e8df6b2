// Stands in for setupapi.dll. The machine has HID interfaces only: every other class is empty.
#include <windows.h>
// After windows.h.
#include <setupapi.h>

#include <cstring>
#include <vector>

#include "sim/standins/machine_view.h"

namespace {

struct Interface {
    size_t port;
    std::string path;
};
// What was present when the set was made.
using DeviceSet = std::vector<Interface>;

const DeviceSet* SetOf(HDEVINFO handle) {
    return handle == INVALID_HANDLE_VALUE ? nullptr : static_cast<const DeviceSet*>(handle);
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace

extern "C" {

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* interfaceClass, PCSTR /*enumerator*/, HWND /*parent*/, DWORD flags) {
    if (!interfaceClass) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto set = std::make_unique<DeviceSet>();
    if ((flags & DIGCF_DEVICEINTERFACE) != 0 && *interfaceClass == sim::kHidInterfaceClass) {
        const auto deviceIds = sim::ViewMachine().deviceIds;
        for (size_t port = 0; port < deviceIds.size(); ++port) {
            if (deviceIds[port] != 0) set->push_back({port, sim::protocol::DevicePath(deviceIds[port], port)});
        }
    }
    return set.release();
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO handle, SP_DEVINFO_DATA* /*device*/, const GUID* interfaceClass,
                                        DWORD index, SP_DEVICE_INTERFACE_DATA* data) {
    const DeviceSet* set = SetOf(handle);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    if (!interfaceClass || !data || data->cbSize != sizeof *data) return Fail(ERROR_INVALID_USER_BUFFER);
    if (*interfaceClass != sim::kHidInterfaceClass || index >= set->size()) return Fail(ERROR_NO_MORE_ITEMS);
    *data = {sizeof *data, *interfaceClass, SPINT_ACTIVE, index};
    return TRUE;
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO handle, SP_DEVICE_INTERFACE_DATA* data,
                                             SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD size, DWORD* needed,
                                             SP_DEVINFO_DATA* device) {
    const DeviceSet* set = SetOf(handle);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    if (!data || data->Reserved >= set->size()) return Fail(ERROR_INVALID_PARAMETER);
    if (detail ? size < sizeof *detail || detail->cbSize != sizeof *detail : size != 0) {
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    if (device && device->cbSize != sizeof *device) return Fail(ERROR_INVALID_USER_BUFFER);

    const Interface& found = (*set)[data->Reserved];
    constexpr size_t kPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    const DWORD wholeSize = kPathOffset + found.path.size() + 1;
    if (needed) *needed = wholeSize;
    if (device) *device = {sizeof *device, {}, sim::kFirstHidNode + found.port, 0};
    if (!detail || size < wholeSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(reinterpret_cast<char*>(detail) + kPathOffset, found.path.c_str(), found.path.size() + 1);
    return TRUE;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
    const std::unique_ptr<const DeviceSet> set(SetOf(handle));
    return set ? TRUE : Fail(ERROR_INVALID_HANDLE);
}

}  // extern "C"
