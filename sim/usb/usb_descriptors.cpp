/*
 * Builds the descriptor bytes that a simulated USB device answers with, straight from its
 * UsbDevice. UsbDescriptor picks a builder by type; the builder lays out the body, and Descriptor
 * puts the length and type before it. String indexes tie the builders together: the device and
 * configuration descriptors hand them out, and StringDescriptor has to find the same text under
 * the same number. Numbers of two bytes go low byte first.
 */
#include "sim/usb/usb_descriptors.h"

#include "sim/usb/wire.h"

namespace sim {
namespace {

using wire::High;
using wire::Low;

// String indexes.
constexpr uint8_t kLanguages = 0;
constexpr uint8_t kManufacturer = 1;
constexpr uint8_t kProduct = 2;
constexpr uint8_t kFirstInterface = 3;

constexpr uint8_t kSmartCardClassDescriptor = 0x21;
constexpr size_t kSmartCardClassBodySize = 52;

// The length counts its own byte and the type's, so the smart card body of 52 makes a descriptor
// of 54. It is one byte, which holds for bodies of up to 253.
Bytes Descriptor(uint8_t type, const Bytes& body) {
    return wire::Join({Low(body.size() + 2), type}, body);
}

// Index 0 means "no string" to a host. StringDescriptor refuses the same empty texts, so no index
// handed out here leads nowhere.
uint8_t IndexIfNamed(const std::string& text, size_t index) {
    return text.empty() ? 0 : Low(index);
}

Bytes DeviceDescriptor(const UsbDevice& device) {
    // The vendor is the upper half of the id: 0x12345678 goes out as 34 12 78 56.
    const size_t vendor = device.deviceId >> 16;
    const Bytes usb2WithPacketsOf64{0x00, 0x02, 0, 0, 0, 64};
    const Bytes ids{Low(vendor), High(vendor), Low(device.deviceId), High(device.deviceId), 0x00, 0x01};
    const Bytes strings{IndexIfNamed(device.manufacturer, kManufacturer), IndexIfNamed(device.product, kProduct), 0};
    const Bytes oneConfiguration{1};
    return Descriptor(kDeviceDescriptor,
                      wire::Join(wire::Join(wire::Join(usb2WithPacketsOf64, ids), strings), oneConfiguration));
}

Bytes ConfigurationDescriptor(const UsbDevice& device) {
    constexpr size_t kOwnSize = 9;
    constexpr uint8_t kBusPowered = 0x80;
    // The field counts in units of 2 mA.
    constexpr uint8_t kDraws100mA = 50;
    Bytes interfaces;
    for (size_t number = 0; number < device.interfaces.size(); ++number) {
        const UsbInterface& each = device.interfaces[number];
        const uint8_t name = IndexIfNamed(each.name, kFirstInterface + number);
        interfaces = wire::Join(std::move(interfaces),
                                Descriptor(kInterfaceDescriptor, {Low(number), 0, 0, each.classCode, 0, 0, name}));
        if (each.classCode != kUsbClassSmartCard) continue;
        // Whoever walks the list has to step over descriptors of other types.
        interfaces =
            wire::Join(std::move(interfaces), Descriptor(kSmartCardClassDescriptor, Bytes(kSmartCardClassBodySize)));
    }
    // The total covers this descriptor and all that follow it: a single smart card interface gives
    // 9 + 9 + 54 = 72.
    const size_t total = kOwnSize + interfaces.size();
    return wire::Join(Descriptor(kConfigurationDescriptor, {Low(total), High(total), Low(device.interfaces.size()), 1,
                                                            0, kBusPowered, kDraws100mA}),
                      interfaces);
}

std::optional<Bytes> StringDescriptor(const UsbDevice& device, uint8_t index, uint16_t language) {
    if (index == kLanguages) {
        Bytes list;
        for (const uint16_t each : device.languages) list = wire::Join(std::move(list), Bytes{Low(each), High(each)});
        return Descriptor(kStringDescriptor, list);
    }
    // The position is the string index. The empty text holds the place of the language list, so
    // interface names start at 3.
    std::vector<std::string> texts{"", device.manufacturer, device.product};
    for (const UsbInterface& each : device.interfaces) texts.push_back(each.name);
    if (index >= texts.size() || texts[index].empty() || std::ranges::count(device.languages, language) == 0) {
        return std::nullopt;
    }
    return Descriptor(kStringDescriptor, Utf16(texts[index]));
}

}  // namespace

std::optional<Bytes> UsbDescriptor(const UsbDevice& device, uint8_t type, uint8_t index, uint16_t language) {
    if (type == kStringDescriptor) return StringDescriptor(device, index, language);
    if (index != 0) return std::nullopt;
    if (type == kDeviceDescriptor) return DeviceDescriptor(device);
    if (type == kConfigurationDescriptor) return ConfigurationDescriptor(device);
    return std::nullopt;
}

// Puts a zero byte after each character, which is UTF-16 for ASCII only, and adds no terminator.
Bytes Utf16(const std::string& ascii) {
    Bytes wide;
    for (const char each : ascii) {
        wide.push_back(static_cast<uint8_t>(each));
        wide.push_back(0);
    }
    return wide;
}

}  // namespace sim
