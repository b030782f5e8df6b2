// The standard descriptors of a device in the simulated hub tree (USB 2.0, chapter 9).
#pragma once

#include <optional>

#include "sim/usb/hub_tree.h"

namespace sim {

enum DescriptorType : uint8_t {
    kDeviceDescriptor = 1,
    kConfigurationDescriptor = 2,
    kStringDescriptor = 3,
    kInterfaceDescriptor = 4,
};

// Nothing for a descriptor that the device does not have.
std::optional<Bytes> UsbDescriptor(const UsbDevice& device, uint8_t type, uint8_t index, uint16_t language);

Bytes Utf16(const std::string& ascii);

}  // namespace sim
