#include "device/hid/hid_transport.h"

#include "device/device_id.h"
#include "device/hid/hid_handle.h"
#include "device/hid/hid_system.h"

namespace {

// These keys are composite devices, and take commands on their first interface only.
constexpr u8 kCompositeFamily = 0xFD;

constexpr u32 kMaxPassingErrors = 12;

bool HidCompositeAllowed(std::string_view path, u32 id) {
    return ProductFamilyOf(id) != kCompositeFamily || DevCompositeInterface(path).value_or("00") == "00";
}

u32 HidEnumerate(DeviceFoundFn onFound) {
    for (const DeviceInterface& found : deviceSystem.ListInterfaces(hidSystem.GetHidGuid())) {
        const auto id = DevParseVidPid(found.path);
        if (!id || !HidCompositeAllowed(found.path, *id)) continue;

        FoundDevice device{found.path, {}, *id, DEV_TRANSPORT_HID};
        DeviceNode usbNode = 0;
        if (deviceSystem.GetParentNode(found.node, &usbNode) && DevReadDriverKey(usbNode, device)) onFound(device);
    }
    return 0;
}

u32 HidOpen(const char* path, DeviceClass deviceClass, TransportHandle** out) {
    if (!DevParseVidPid(path)) return DEV_E_INVALID_PARAM;
    return DevOpenHandle<HidHandle>(out, path, deviceClass);
}

u32 HidPresence(TransportHandle& handle) {
    return hidSystem.GetAttributes(static_cast<HidHandle&>(handle).file.Get()) ? 0 : DEV_E_INVALID_PARAM;
}

bool IsLibraryResult(u32 result) {
    constexpr u32 kRangeMask = 0xFFFF0000;
    return (result & kRangeMask) == KV_E_FAIL || (result & kRangeMask) == DEV_E_CARD_STATUS;
}

u32 HidTransmit(TransportHandle& handle, TransportMode mode, ByteSpan command, ByteWriter& answer) {
    auto& hid = static_cast<HidHandle&>(handle);
    const u32 result = hid.deviceClass == DEV_CLASS_STANDARD ? HidTransmitFeature(hid, mode, command, answer)
                                                             : HidTransmitChunked(hid, command, answer);
    return result == 0 || IsLibraryResult(result) ? result : DEV_E_TRANSPORT;
}

u32 HidReset(TransportHandle& handle, ByteWriter& answer) {
    return HidTransmit(handle, TransportMode::Plain, {}, answer);
}

}  // namespace

u32 HidReadReport(const HidHandle& handle, u8 id, MutableByteSpan report) {
    for (u32 errors = 1;; ++errors) {
        // A key sends only as much as its frame has, and nothing older must show behind that.
        std::ranges::fill(report, u8{0});
        report[0] = id;
        const u32 result = hidSystem.GetFeature(handle.file.Get(), report);
        if (result != kErrorSemTimeout && result != kErrorGenFailure) return result;
        if (errors == kMaxPassingErrors) return DEV_E_IO_TIMEOUT;
        KvSleep(kHidRetryPauseMs);
    }
}

TransportOps HidGetOps() {
    return {DevNothingToDo, DevNothingToDo, HidEnumerate, HidOpen, HidPresence, DevCloseHandle, HidTransmit, HidReset};
}
