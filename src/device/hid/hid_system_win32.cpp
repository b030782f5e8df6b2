#include <bit>

#include "common/os/win32.h"
#include "device/hid/hid_system.h"

extern "C" {
#include <hidsdi.h>
}

namespace {

DeviceGuid GetHidGuid() {
    GUID guid{};
    HidD_GetHidGuid(&guid);
    return std::bit_cast<DeviceGuid>(guid);
}

bool GetAttributes(KvHandle file) {
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof(attributes);
    return HidD_GetAttributes(file, &attributes) != FALSE;
}

u32 HidSetFeature(KvHandle file, ByteSpan report) {
    return HidD_SetFeature(file, const_cast<u8*>(report.data()), Size32(report)) ? 0 : LastError();
}

u32 HidGetFeature(KvHandle file, MutableByteSpan report) {
    return HidD_GetFeature(file, report.data(), Size32(report)) ? 0 : LastError();
}

}  // namespace

HidSystem hidSystem = {GetHidGuid, GetAttributes, HidSetFeature, HidGetFeature};
