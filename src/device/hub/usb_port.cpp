#include "device/hub/usb_port.h"

#include "common/byte_cursor.h"
#include "common/os/system.h"
#include "device/device_manager.h"

namespace {

// USB allows a root hub and five more in a row.
constexpr u32 kMaxHubDepth = 6;
constexpr u32 kMaxPipes = 32;
constexpr u32 kDeviceConnected = 1;

#pragma pack(push, 1)
struct NodeInformation {
    u32 nodeType;
    u8 descriptorLength;
    u8 descriptorType;
    u8 portCount;
    u8 rest[69];
};
static_assert(sizeof(NodeInformation) == 76);

struct ConnectionInformation {
    u32 port;
    UsbDeviceDescriptor device;
    u8 configuration;
    u8 lowSpeed;
    u8 isHub;
    u16 address;
    u32 openPipes;
    u32 status;
    u8 pipes[kMaxPipes][11];
};
static_assert(offsetof(ConnectionInformation, pipes) == 35);

struct RootHubName {
    u32 actualLength;
    u8 name[kDevPathSize * sizeof(char16_t)];
};

struct PortName {
    u32 port;
    u32 actualLength;
    u8 name[kDevPathSize * sizeof(char16_t)];
};

struct DescriptorRequest {
    u32 port;
    u8 requestType;
    u8 request;
    u8 index;
    UsbDescriptorType type;
    u16 language;
    u16 length;
};
static_assert(sizeof(DescriptorRequest) == 12);
#pragma pack(pop)

// The record is both the question and the answer. What the driver leaves out stays as it was.
template <class Record>
bool Query(const DeviceFile& file, UsbRequest request, Record& record) {
    ByteSpan output;
    return file.Control(request, BytesOf(record), MutableBytesOf(record), &output) == 0;
}

template <class Record>
std::string QueryName(const DeviceFile& file, UsbRequest request, Record record) {
    return Query(file, request, record) && record.actualLength <= sizeof(record) ? UsbText(record.name) : "";
}

DeviceFile OpenNode(const std::string& name) {
    return DeviceFile((R"(\\.\)" + name).c_str(), DeviceAccess::Write);
}

bool WalkHub(const std::string& name, u32 depth, const std::function<bool(const UsbPort&)>& visit) {
    if (name.empty() || depth > kMaxHubDepth) return false;
    const DeviceFile hub = OpenNode(name);
    NodeInformation node{};
    if (!hub.IsOpen() || !Query(hub, kUsbGetNodeInformation, node)) return false;

    for (u32 port = 1; port <= node.portCount; ++port) {
        ConnectionInformation connection{};
        connection.port = port;
        if (!Query(hub, kUsbGetConnectionInformation, connection) || connection.status != kDeviceConnected) continue;
        if (visit({hub, name, port, connection.device})) return true;
        if (connection.isHub == 0) continue;
        if (WalkHub(QueryName(hub, kUsbGetConnectionName, PortName{port, 0, {}}), depth + 1, visit)) return true;
    }
    return false;
}

}  // namespace

std::string UsbPort::DriverKey() const {
    return QueryName(hub, kUsbGetDriverKeyName, PortName{number, 0, {}});
}

Bytes UsbPort::Descriptor(UsbDescriptorType type, u8 index, u16 language, u16 maxSize) const {
    constexpr u8 kDeviceToHost = 0x80;
    constexpr u8 kGetDescriptor = 0x06;
    const DescriptorRequest request{number, kDeviceToHost, kGetDescriptor, index, type, language, maxSize};
    Bytes buffer(sizeof(request) + maxSize);
    ByteWriter(buffer).Put(BytesOf(request));

    ByteSpan output;
    if (hub.Control(kUsbGetDescriptor, buffer, buffer, &output) != 0 || output.size() < sizeof(request)) return {};
    return {output.begin() + sizeof(request), output.end()};
}

void UsbWalkPorts(const std::function<bool(const UsbPort&)>& visit) {
    for (char digit = '0'; digit <= '9'; ++digit) {
        const DeviceFile controller = OpenNode(std::string("HCD") + digit);
        if (controller.IsOpen() && WalkHub(QueryName(controller, kUsbGetRootHubName, RootHubName{}), 1, visit)) return;
    }
}

std::string UsbText(ByteSpan wide) {
    std::u16string text;
    for (ByteReader reader(wide); reader.Remaining() >= sizeof(char16_t);) text.push_back(reader.U16Le());
    char ansi[2 * kDevPathSize];
    return KvWideToAnsi(text.c_str(), ansi, sizeof(ansi)) ? ansi : "";
}
