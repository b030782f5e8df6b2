// The ports of the USB tree, and what a hub's driver tells about each.
#pragma once

#include <functional>

#include "device/system/device_file.h"

// The requests of the host controller's and the hub's driver.
enum UsbRequest : u32 {
    kUsbGetRootHubName = 0x220408,
    kUsbGetNodeInformation = 0x220408,
    kUsbGetConnectionInformation = 0x22040C,
    kUsbGetDescriptor = 0x220410,
    kUsbGetConnectionName = 0x220414,
    kUsbGetDriverKeyName = 0x220420,
};

enum class UsbDescriptorType : u8 { Configuration = 2, String = 3, Interface = 4 };

#pragma pack(push, 1)
struct UsbDeviceDescriptor {
    u8 length;
    u8 type;
    u16 usbVersion;
    u8 deviceClass;
    u8 deviceSubclass;
    u8 deviceProtocol;
    u8 maxPacketSize;
    u16 vendorId;
    u16 productId;
    u16 deviceVersion;
    u8 manufacturerString;
    u8 productString;
    u8 serialString;
    u8 configurationCount;
};
#pragma pack(pop)
static_assert(sizeof(UsbDeviceDescriptor) == 18);

// A port with a device in it.
struct UsbPort {
    const DeviceFile& hub;
    const std::string& hubName;
    u32 number;
    UsbDeviceDescriptor device;

    // Each is empty when it cannot be read.
    [[nodiscard]] std::string DriverKey() const;
    [[nodiscard]] Bytes Descriptor(UsbDescriptorType type, u8 index, u16 language, u16 maxSize) const;
};

// Visits the ports, each hub's right after the port that it sits in, until `visit` answers true.
void UsbWalkPorts(const std::function<bool(const UsbPort&)>& visit);

// UTF-16 text up to its first NUL, in the ANSI code page.
std::string UsbText(ByteSpan wide);
