#include "device/scsi/scsi_transport.h"

#include <atomic>

#include "common/os/system.h"
#include "device/device_id.h"
#include "device/scsi/scsi_framing.h"

namespace {

// The devices of an interface class that may be keys. A path must hold a word of each list.
struct DeviceSelection {
    DeviceGuid interfaceClass;
    std::string_view vendorWords;
    std::string_view productWords;
};

constexpr DeviceSelection kCdRoms = {{0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}},
                                     "ven_usbdisk",
                                     "prod_composite_token;prod_scsitoken"};
constexpr DeviceSelection kDisks = {{0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}},
                                    "ven_swukey;ven_chinatax",
                                    "prod_demo;prod_;prod_swukey"};

constexpr u32 kIoctlScsiGetAddress = 0x41018;
constexpr size_t kScsiAddressSize = 8;

// A check this soon after the last one leaves the key itself alone.
constexpr u64 kQuietMs = 600;

struct ScsiHandle : TransportHandle {
    ScsiHandle(const char* devicePath, DeviceClass framing)
        : file(devicePath), path(devicePath), deviceClass(framing) {}

    DeviceFile file;
    std::string path;
    DeviceClass deviceClass;
    std::atomic<u64> lastCheckMs = 0;
};

bool ScsiMatchAnyToken(std::string_view text, std::string_view words) {
    while (!words.empty()) {
        const std::string_view word = words.substr(0, words.find(';'));
        if (text.find(word) != std::string_view::npos) return true;
        words.remove_prefix(std::min(word.size() + 1, words.size()));
    }
    return false;
}

bool ScsiPathMatches(std::string_view path, const DeviceSelection& selection) {
    return ScsiMatchAnyToken(LowerCased(path), selection.vendorWords) &&
           ScsiMatchAnyToken(path, selection.productWords);
}

void ScsiEnumerateClass(const DeviceSelection& selection, DeviceFoundFn onFound) {
    for (const DeviceInterface& found : deviceSystem.ListInterfaces(selection.interfaceClass)) {
        // The path of a storage device has no USB ids; the node above it does.
        DeviceNode usbNode = 0;
        std::string instanceId;
        if (!ScsiPathMatches(found.path, selection) || !deviceSystem.GetParentNode(found.node, &usbNode) ||
            !deviceSystem.GetInstanceId(usbNode, &instanceId)) {
            continue;
        }
        const auto id = DevParseVidPid(instanceId);
        if (!id) continue;
        FoundDevice device{found.path, {}, *id, DEV_TRANSPORT_SCSI};
        if (DevReadDriverKey(usbNode, device)) onFound(device);
    }
}

u32 ScsiEnumerate(DeviceFoundFn onFound) {
    ScsiEnumerateClass(kCdRoms, onFound);
    ScsiEnumerateClass(kDisks, onFound);
    return 0;
}

u32 ScsiOpen(const char* path, DeviceClass deviceClass, TransportHandle** out) {
    return DevOpenHandle<ScsiHandle>(out, path, ScsiPathMatches(path, kDisks) ? DEV_CLASS_SCSI_DIRECT : deviceClass);
}

u32 ScsiPresence(TransportHandle& transportHandle) {
    auto& handle = static_cast<ScsiHandle&>(transportHandle);
    const u64 now = KvGetTickCountMs();
    const u64 lastCheck = handle.lastCheckMs.exchange(now);

    if (KvGetOsVersionCode() <= KV_OS_7) {
        u8 address[kScsiAddressSize];
        ByteSpan output;
        const u32 result = handle.file.Control(kIoctlScsiGetAddress, {}, address, &output);
        return result == 0 || result == kErrorNotSupported ? 0 : DEV_E_INVALID_PARAM;
    }
    if (now - lastCheck <= kQuietMs) return DeviceFile(handle.path.c_str()).IsOpen() ? 0 : DEV_E_DEVICE_ABSENT;

    // The first command after a reset of the bus fails, only to say so.
    if (ScsiTestUnitReady(handle.file)) return 0;
    return ScsiTestUnitReady(handle.file) ? 0 : DEV_E_DEVICE_ABSENT;
}

u32 ScsiTransmit(TransportHandle& transportHandle, TransportMode /*mode*/, ByteSpan command, ByteWriter& answer) {
    const auto& handle = static_cast<ScsiHandle&>(transportHandle);
    switch (handle.deviceClass) {
        case DEV_CLASS_CHUNKED: return ScsiExchangeGmCapiDfs(handle.file, command, answer);
        case DEV_CLASS_SCSI_DIRECT: return ScsiExchangeDirect(handle.file, command, answer);
        default: return ScsiExchangeKvKey(handle.file, command, answer);
    }
}

u32 ScsiReset(TransportHandle& handle, ByteWriter& answer) {
    return ScsiTransmit(handle, TransportMode::Plain, {}, answer);
}

}  // namespace

TransportOps ScsiGetOps() {
    return {DevNothingToDo, DevNothingToDo, ScsiEnumerate, ScsiOpen,
            ScsiPresence,   DevCloseHandle, ScsiTransmit,  ScsiReset};
}
