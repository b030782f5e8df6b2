#include "sim/usb/hub_tree.h"

#include <cstring>

#include "sim/usb/usb_descriptors.h"
#include "sim/usb/wire.h"

namespace sim {
namespace {

constexpr uint32_t kGetRootHubName = 0x220408;      // of a controller
constexpr uint32_t kGetNodeInformation = 0x220408;  // of a hub
constexpr uint32_t kGetConnectionInformation = 0x22040C;
constexpr uint32_t kGetDescriptor = 0x220410;
constexpr uint32_t kGetConnectionName = 0x220414;
constexpr uint32_t kGetDriverKeyName = 0x220420;
constexpr uint32_t kGetConnectionInformationEx = 0x220448;

constexpr std::string_view kDevicePrefix = R"(\\.\)";

#pragma pack(push, 1)
struct NodeInformation {
    uint32_t nodeType = 0;  // a hub
    uint8_t descriptorLength = 9;
    uint8_t descriptorType = 0x29;
    uint8_t portCount = 0;
    std::array<uint8_t, 69> rest{};
};

struct ConnectionInformation {
    uint32_t port;
    std::array<uint8_t, 18> deviceDescriptor;
    uint8_t configuration;
    uint8_t speed;
    uint8_t isHub;
    uint16_t address;
    uint32_t openPipes;
    uint32_t connected;
};

struct DescriptorRequest {
    uint32_t port;
    uint8_t requestType;
    uint8_t request;
    uint8_t index;
    uint8_t type;
    uint16_t language;
    uint16_t length;
};
#pragma pack(pop)
static_assert(sizeof(NodeInformation) == 76 && sizeof(ConnectionInformation) == 35 && sizeof(DescriptorRequest) == 12);

template <typename Record>
Bytes ToBytes(const Record& record) {
    Bytes bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

template <typename Record>
std::optional<Record> FromBytes(ByteView bytes) {
    if (bytes.size() < sizeof(Record)) return std::nullopt;
    Record record{};
    std::memcpy(&record, bytes.data(), sizeof record);
    return record;
}

// `head`, the size of the whole record, and the name with its NUL. A short buffer gets the start, and so the size.
Bytes NameRecord(const Bytes& head, const std::string& name) {
    const Bytes wide = Utf16(name + '\0');
    const auto size = static_cast<uint32_t>(head.size() + sizeof(uint32_t) + wide.size());
    return wire::Join(wire::Join(head, ToBytes(size)), wide);
}

Bytes Connection(uint32_t port, const UsbDevice* device, bool isHub) {
    ConnectionInformation information{};
    information.port = port;
    if (device) {
        std::ranges::copy(UsbDescriptor(*device, kDeviceDescriptor, 0, 0).value_or(Bytes{}),
                          information.deviceDescriptor.begin());
        information.configuration = 1;
        information.isHub = isHub ? 1 : 0;
        information.address = static_cast<uint16_t>(port);
        information.connected = 1;
    }
    return ToBytes(information);
}

uint32_t AnswerDescriptorRequest(const UsbDevice& device, ByteView in, Bytes& answer) {
    const auto request = FromBytes<DescriptorRequest>(in);
    if (!request) return kErrorInvalidParameter;
    std::optional<Bytes> descriptor = UsbDescriptor(device, request->type, request->index, request->language);
    if (!descriptor) return kErrorGenFailure;
    descriptor->resize(std::min(descriptor->size(), size_t{request->length}));
    answer = wire::Join(ToBytes(*request), *descriptor);
    return kSuccess;
}

// The least that the driver accepts as an output buffer.
size_t FixedSize(uint32_t code, bool controller) {
    constexpr size_t kNameSize = sizeof(uint32_t) + sizeof(char16_t);
    if (controller) return kNameSize;
    if (code == kGetNodeInformation) return sizeof(NodeInformation);
    if (code == kGetDescriptor) return sizeof(DescriptorRequest);
    if (code == kGetConnectionName || code == kGetDriverKeyName) return sizeof(uint32_t) + kNameSize;
    return sizeof(ConnectionInformation);
}

std::string PathOf(const std::string& name) {
    return std::string(kDevicePrefix) + name;
}

}  // namespace

void HubTree::AddController(unsigned number, const std::string& hubName, uint8_t ports) {
    nodes_[PathOf("HCD" + std::to_string(number))] = {.rootHubName = hubName};
    nodes_[PathOf(hubName)] = {.portCount = ports};
}

void HubTree::AddHub(const std::string& parentHub, uint8_t port, const std::string& hubName, uint8_t ports) {
    nodes_.at(PathOf(parentHub)).ports[port] = {{.driverKey = "hub\\" + hubName}, hubName};
    // A name that exists keeps its ports, so that a test can build a loop.
    nodes_.try_emplace(PathOf(hubName), Node{.portCount = ports});
}

void HubTree::AddDevice(const std::string& hubName, uint8_t port, UsbDevice device) {
    nodes_.at(PathOf(hubName)).ports[port] = {std::move(device), {}};
}

Handle HubTree::Open(const std::string& path) {
    if (!nodes_.contains(path)) return 0;
    open_[++lastHandle_] = path;
    return lastHandle_;
}

IoResult HubTree::Ioctl(Handle handle, uint32_t code, ByteView in, OutBuffer out) const {
    if (!open_.contains(handle)) return {kErrorInvalidHandle};
    const Node& node = nodes_.at(open_.at(handle));
    const bool controller = !node.rootHubName.empty();

    Bytes answer;
    if (controller) {
        if (code != kGetRootHubName) return {kErrorInvalidFunction};
        answer = NameRecord({}, node.rootHubName);
    } else if (const uint32_t error = AnswerForHub(node, code, in, answer)) {
        return {error};
    }
    if (out.size() < FixedSize(code, controller)) return {kErrorInsufficientBuffer};

    if (spoiler_) spoiler_(code, answer);
    const size_t size = std::min(answer.size(), out.size());
    std::copy_n(answer.begin(), size, out.begin());
    return {kSuccess, size};
}

uint32_t HubTree::AnswerForHub(const Node& hub, uint32_t code, ByteView in, Bytes& answer) {
    if (code == kGetNodeInformation) {
        answer = ToBytes(NodeInformation{.portCount = hub.portCount});
        return kSuccess;
    }
    const uint32_t number = FromBytes<uint32_t>(in).value_or(0);
    if (number == 0 || number > hub.portCount) return kErrorInvalidParameter;
    const Port* port = hub.ports.contains(number) ? &hub.ports.at(number) : nullptr;

    if (code == kGetConnectionInformation || code == kGetConnectionInformationEx) {
        answer = Connection(number, port ? &port->device : nullptr, port && !port->hubName.empty());
        return kSuccess;
    }
    if (!port) return kErrorDeviceNotConnected;
    if (code == kGetDescriptor) return AnswerDescriptorRequest(port->device, in, answer);
    if (code != kGetConnectionName && code != kGetDriverKeyName) return kErrorInvalidFunction;
    answer = NameRecord(ToBytes(number), code == kGetConnectionName ? port->hubName : port->device.driverKey);
    return kSuccess;
}

}  // namespace sim
