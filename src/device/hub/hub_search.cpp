#include "device/hub/hub_search.h"

#include "common/byte_cursor.h"
#include "common/text.h"
#include "device/device_id.h"
#include "device/hub/usb_port.h"

namespace {

constexpr u8 kSmartCardClass = 0x0B;
constexpr u16 kMaxStringDescriptorSize = 255;

#pragma pack(push, 1)
struct DescriptorHeader {
    u8 length;
    UsbDescriptorType type;
};

struct ConfigurationDescriptor {
    DescriptorHeader header;
    u16 totalLength;  // with the interface descriptors and others that follow it
    u8 interfaceCount;
    u8 value;
    u8 nameString;
    u8 attributes;
    u8 maxPower;
};
static_assert(sizeof(ConfigurationDescriptor) == 9);

struct InterfaceDescriptor {
    DescriptorHeader header;
    u8 number;
    u8 alternateSetting;
    u8 endpointCount;
    u8 interfaceClass;
    u8 subclass;
    u8 protocol;
    u8 nameString;
};
static_assert(sizeof(InterfaceDescriptor) == 9);
#pragma pack(pop)

Bytes ReadConfiguration(const UsbPort& port) {
    const Bytes head = port.Descriptor(UsbDescriptorType::Configuration, 0, 0, sizeof(ConfigurationDescriptor));
    const u16 totalLength = ByteReader(head).Read<ConfigurationDescriptor>().totalLength;
    if (totalLength < sizeof(ConfigurationDescriptor)) return {};
    return port.Descriptor(UsbDescriptorType::Configuration, 0, 0, totalLength);
}

// The string that follows the manufacturer's in the reader's name; nothing for a device that is no reader.
std::optional<u8> ReaderNameString(const UsbPort& port) {
    const Bytes configuration = ReadConfiguration(port);
    const bool composite = ByteReader(configuration).Read<ConfigurationDescriptor>().interfaceCount != 1;
    for (ByteReader rest(configuration); rest.Remaining() != 0;) {
        const auto header = ByteReader(rest).Read<DescriptorHeader>();
        if (header.length < sizeof(header)) break;
        const auto found = ByteReader(rest.Take(header.length)).Read<InterfaceDescriptor>();
        if (header.type == UsbDescriptorType::Interface && found.interfaceClass == kSmartCardClass) {
            return composite ? found.nameString : port.device.productString;
        }
    }
    return std::nullopt;
}

// What a string descriptor holds: a text, or for index 0 the device's languages.
Bytes ReadStringContent(const UsbPort& port, u8 index, u16 language) {
    const Bytes descriptor = port.Descriptor(UsbDescriptorType::String, index, language, kMaxStringDescriptorSize);
    const auto header = ByteReader(descriptor).Read<DescriptorHeader>();
    if (header.type != UsbDescriptorType::String || header.length != descriptor.size() || header.length % 2 != 0)
        return {};
    return {descriptor.begin() + sizeof(header), descriptor.end()};
}

std::string ReadString(const UsbPort& port, u8 index, u16 language) {
    return index == 0 ? "" : UsbText(ReadStringContent(port, index, language));
}

bool IsReaderNamed(const UsbPort& port, const std::string& name) {
    const auto nameString = ReaderNameString(port);
    if (!nameString || (*nameString == 0 && port.device.manufacturerString == 0)) return false;

    const Bytes languages = ReadStringContent(port, 0, 0);
    for (ByteReader rest(languages); rest.Remaining() != 0;) {
        const u16 language = rest.U16Le();
        const std::string own =
            ReadString(port, port.device.manufacturerString, language) + ' ' + ReadString(port, *nameString, language);
        if (KvStrICmpA(own.c_str(), name.c_str()) == 0) return true;
    }
    return false;
}

}  // namespace

std::string UsbFindHubPort(const std::string& driverKey) {
    char location[kDevPathSize] = {};
    if (driverKey.empty()) return location;
    UsbWalkPorts([&](const UsbPort& port) {
        if (KvStrICmpA(port.DriverKey().c_str(), driverKey.c_str()) != 0) return false;
        KvSnPrintfA(location, sizeof(location), "%sPort%02u", port.hubName.c_str(), port.number);
        return true;
    });
    return location;
}

std::optional<u32> UsbFindIdByName(const std::string& name) {
    std::optional<u32> id;
    UsbWalkPorts([&](const UsbPort& port) {
        if (IsReaderNamed(port, name)) id = MakeDeviceId(port.device.vendorId, port.device.productId);
        return id.has_value();
    });
    return id;
}
