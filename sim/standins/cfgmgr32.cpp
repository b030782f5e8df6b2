// Stands in for cfgmgr32.dll: the device nodes of the keys that are plugged in.
#include <windows.h>
// After windows.h.
#include <cfgmgr32.h>

#include <cstring>
#include <optional>

#include "sim/standins/machine_view.h"

namespace {

struct Node {
    bool isUsbDevice;
    size_t port;
    uint32_t deviceId;
};

std::optional<Node> FindNode(DEVINST node) {
    const bool isUsbDevice = node >= sim::kFirstUsbNode;
    const size_t port = node - (isUsbDevice ? sim::kFirstUsbNode : sim::kFirstHidNode);
    if (port >= sim::protocol::kPorts) return std::nullopt;
    const uint32_t deviceId = sim::ViewMachine().deviceIds[port];
    if (deviceId == 0) return std::nullopt;
    return Node{isUsbDevice, port, deviceId};
}

}  // namespace

extern "C" {

CONFIGRET WINAPI CM_Get_Parent(DEVINST* parent, DEVINST child, ULONG /*flags*/) {
    if (!parent) return CR_INVALID_POINTER;
    const std::optional<Node> node = FindNode(child);
    if (!node || node->isUsbDevice) return CR_NO_SUCH_DEVNODE;
    *parent = sim::kFirstUsbNode + node->port;
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_DevNode_Registry_PropertyA(DEVINST instance, ULONG property, ULONG* type, void* buffer,
                                                   ULONG* size, ULONG /*flags*/) {
    if (!size) return CR_INVALID_POINTER;
    const std::optional<Node> node = FindNode(instance);
    if (!node) return CR_NO_SUCH_DEVNODE;
    if (property != CM_DRP_DRIVER) return CR_NO_SUCH_VALUE;

    // The child's key differs from its parent's, as it does in Windows.
    const std::string key = sim::protocol::DriverKey(node->port + (node->isUsbDevice ? 0 : sim::protocol::kPorts));
    const bool fits = buffer && *size > key.size();
    *size = key.size() + 1;
    if (type) *type = REG_SZ;
    if (!fits) return CR_BUFFER_SMALL;
    std::memcpy(buffer, key.c_str(), *size);
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_Device_IDA(DEVINST instance, char* buffer, ULONG size, ULONG /*flags*/) {
    if (!buffer) return CR_INVALID_POINTER;
    const std::optional<Node> node = FindNode(instance);
    if (!node) return CR_NO_SUCH_DEVNODE;
    const int length = std::snprintf(buffer, size, R"(%s\VID_%04X&PID_%04X\%u)", node->isUsbDevice ? "USB" : "HID",
                                     HIWORD(node->deviceId), LOWORD(node->deviceId), node->port + 1);
    return static_cast<ULONG>(length) < size ? CR_SUCCESS : CR_BUFFER_SMALL;
}

}  // extern "C"
