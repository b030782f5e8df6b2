// A tree of USB host controllers, hubs and devices that answers the hub driver's requests in the byte layouts of
// Windows: root hub name, node information, connection information (also the EX form), connection name, driver key
// name and descriptors. One thread at a time.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/card/bytes.h"
#include "sim/usb/io.h"

namespace sim {

inline constexpr uint8_t kUsbClassHid = 0x03;
inline constexpr uint8_t kUsbClassSmartCard = 0x0B;

struct UsbInterface {
    uint8_t classCode = kUsbClassSmartCard;
    std::string name{};
};

// Texts are ASCII; an empty one has no string descriptor.
struct UsbDevice {
    uint32_t deviceId = 0;  // vendor id << 16 | product id
    std::string driverKey{};
    std::string manufacturer{};
    std::string product{};
    std::vector<UsbInterface> interfaces{};
    std::vector<uint16_t> languages{0x0409};
};

class HubTree {
public:
    // Makes "\\.\HCD<number>", whose root hub opens as "\\.\<hubName>".
    void AddController(unsigned number, const std::string& hubName, uint8_t ports);
    // Ports count from 1.
    void AddHub(const std::string& parentHub, uint8_t port, const std::string& hubName, uint8_t ports);
    void AddDevice(const std::string& hubName, uint8_t port, UsbDevice device);
    // Changes each answer on its way to the caller, whose buffer cuts the result.
    void SpoilAnswers(std::function<void(uint32_t code, Bytes& answer)> spoiler) { spoiler_ = std::move(spoiler); }

    // 0 when nothing has that path.
    Handle Open(const std::string& path);
    void Close(Handle handle) { open_.erase(handle); }
    size_t openHandles() const { return open_.size(); }
    // `in` and `out` may be the same memory.
    IoResult Ioctl(Handle handle, uint32_t code, ByteView in, OutBuffer out) const;

private:
    struct Port {
        UsbDevice device;
        std::string hubName;  // empty unless the device is a hub
    };
    struct Node {
        std::string rootHubName{};  // set for a controller, empty for a hub
        uint8_t portCount = 0;
        std::map<uint32_t, Port> ports{};
    };

    static uint32_t AnswerForHub(const Node& hub, uint32_t code, ByteView in, Bytes& answer);

    std::map<std::string, Node> nodes_;  // by path
    std::map<Handle, std::string> open_;
    Handle lastHandle_ = 0;
    std::function<void(uint32_t, Bytes&)> spoiler_;
};

}  // namespace sim
