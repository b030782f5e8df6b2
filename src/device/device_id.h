// What a device's USB ids and its path say about it. An id is the vendor id << 16 | the product id.
#pragma once

#include <optional>
#include <string>

#include "device/device_manager.h"

inline constexpr u16 kMakerVendorId = 0x5B2F;
inline constexpr u32 kGuidDriverDeviceId = 0x1234ABCD;
inline constexpr u32 kMwdevDeviceId = 0;

constexpr u32 MakeDeviceId(u16 vendor, u16 product) {
    return u32{vendor} << 16 | product;
}

constexpr u16 VendorOf(u32 id) {
    return static_cast<u16>(id >> 16);
}

constexpr u16 ProductOf(u32 id) {
    return static_cast<u16>(id);
}

constexpr u8 ProductFamilyOf(u32 id) {
    return static_cast<u8>(id >> 8);
}

std::string LowerCased(std::string_view text);

// The four hexadecimal digits with which `text` begins.
std::optional<u16> DevParseUsbId(std::string_view text);
// The ids behind "vid_" and "pid_" in a device path or an instance id, in either case.
std::optional<u32> DevParseVidPid(std::string_view path);

// The characters behind "mi_", which only the path of one interface of a composite device has.
std::optional<std::string> DevCompositeInterface(std::string_view path);

DeviceClass DevMgrClassify(u32 id);
// 0 or DEV_E_FILTERED.
u32 DevMgrFilterDevice(const DeviceInitConfig& config, u32 id, DevTransportType type);
