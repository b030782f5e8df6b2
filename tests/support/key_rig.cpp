#include "tests/support/key_rig.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "common/text.h"
#include "device/hid/hid_system.h"
#include "device/pcsc/pcsc_system.h"
#include "device/scsi/scsi_system.h"
#include "sim/usb/hid.h"

#ifdef _WIN32
#include "sim/host/machine.h"
#else
#include "tests/os_twin/twin.h"
#endif

namespace {

constexpr DeviceGuid kHidClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
constexpr DeviceGuid kDiskClass = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
constexpr DeviceGuid kCdRomClass = {0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
constexpr DeviceGuid kGuidDriverClass = {0xAB8AF19D, 0xF042, 0x4A5C, {0xBE, 0xD3, 0x82, 0x49, 0x10, 0x97, 0x65, 0x4B}};
constexpr DeviceGuid kMwdev3Class = {0xC0CF0646, 0x4D57, 0x4445, {0x56, 0x33, 0x00, 0xC0, 0xDF, 0xE4, 0xC1, 0xF3}};

constexpr u32 kIoctlScsiGetAddress = 0x41018;

// Each key has this many nodes in a row: its interface, that one's parent, and the parent's parent.
constexpr DeviceNode kNodesPerKey = 3;

// A key, and the one framing in front of it.
struct Device {
    Device(const sim::CardOptions& card, const sim::KeyWays& ways) : key(card, ways) {}

    [[nodiscard]] std::string UsbIds() const {
        char text[32];
        KvSnPrintfA(text, sizeof(text), "vid_%04x&pid_%04x", key.deviceId() >> 16, key.deviceId() & 0xFFFF);
        return text;
    }

    sim::Key key;
    std::string path;
    DeviceGuid interfaceClass{};
    std::unique_ptr<sim::HidDevice> hid;
    std::optional<sim::MassStorageDevice> storage;
    std::optional<sim::DriverDevice> driver;
};

// What a KvHandle points to. Without a device it is a node of the hub tree.
struct OpenFile {
    Device* device;
    sim::Handle handle;
};

}  // namespace

struct KeyRig::State {
    // Adds a device that `build` completes, given the key's number as a text.
    template <class Build>
    sim::Key& Add(const sim::CardOptions& card, const sim::KeyWays& ways, Build build) {
        const std::lock_guard lock(mutex);
        Device& device = devices.emplace_back(card, ways);
        build(device, std::to_string(devices.size()));
        return device.key;
    }

    Device& At(size_t index) {
        const std::lock_guard lock(mutex);
        return devices.at(index);
    }

    // The tables as they were.
    const DeviceSystem systemDevices = deviceSystem;
    const HidSystem systemHid = hidSystem;
    const PcscSystem systemPcsc = pcscSystem;
    const ScsiSystem systemScsi = scsiSystem;

    std::mutex mutex;  // of the list of devices
    std::deque<Device> devices;
    std::atomic<size_t> openFiles = 0;
    sim::PcscService pcsc;
    sim::HubTree hubTree;
#ifdef _WIN32
    std::optional<sim::Machine> machine;  // only for its power state
#endif
};

namespace {

KeyRig::State* rig = nullptr;

const OpenFile& FileOf(KvHandle file) {
    return *static_cast<OpenFile*>(file);
}

u32 WithSize(sim::IoResult result, u32* size) {
    *size = static_cast<u32>(result.size);
    return result.error;
}

std::vector<DeviceInterface> ListInterfaces(const DeviceGuid& interfaceClass) {
    const std::lock_guard lock(rig->mutex);
    std::vector<DeviceInterface> found;
    DeviceNode node = 0;
    for (const Device& device : rig->devices) {
        if (device.interfaceClass == interfaceClass && device.key.plugged()) found.push_back({device.path, node});
        node += kNodesPerKey;
    }
    return found;
}

bool GetParentNode(DeviceNode node, DeviceNode* parent) {
    *parent = node + 1;
    return *parent % kNodesPerKey != 0;
}

bool GetDriverKey(DeviceNode node, std::string* driverKey) {
    const size_t index = node / kNodesPerKey;
    const DeviceNode usbDeviceLevel = rig->At(index).path.find("mi_") == std::string::npos ? 1 : 2;
    *driverKey = node % kNodesPerKey == usbDeviceLevel ? KeyRig::DriverKey(index) : "some other node's";
    return true;
}

bool GetInstanceId(DeviceNode node, std::string* instanceId) {
    *instanceId = node % kNodesPerKey == 0 ? "USBSTOR" : "USB\\" + rig->At(node / kNodesPerKey).UsbIds();
    return true;
}

KvHandle Open(const char* path, DeviceAccess /*access*/) {
    const std::lock_guard lock(rig->mutex);
    for (Device& device : rig->devices) {
        if (device.path != path || !device.key.plugged()) continue;
        ++rig->openFiles;
        return new OpenFile{&device, device.key.Open()};
    }
    const sim::Handle hub = rig->hubTree.Open(path);
    return hub != 0 ? new OpenFile{nullptr, hub} : nullptr;
}

void Close(KvHandle handle) {
    const std::unique_ptr<OpenFile> file(static_cast<OpenFile*>(handle));
    if (file->device) {
        --rig->openFiles;
    } else {
        rig->hubTree.Close(file->handle);
    }
}

u32 IoControl(KvHandle file, u32 code, ByteSpan in, MutableByteSpan out, u32* returned) {
    const auto [device, handle] = FileOf(file);
    if (!device) return WithSize(rig->hubTree.Ioctl(handle, code, in, out), returned);
    if (device->driver) return WithSize(device->driver->Ioctl(handle, code, in, out), returned);
    if (device->storage && code == kIoctlScsiGetAddress)
        return WithSize(device->storage->GetAddress(handle, out), returned);
    return sim::kErrorInvalidFunction;
}

u32 PassThrough(KvHandle file, const ScsiRequest& request, ScsiOutcome* outcome) {
    const auto [device, handle] = FileOf(file);
    const sim::ScsiResult result = request.dataIn.empty() ? device->storage->Write(handle, request.cdb, request.dataOut)
                                                          : device->storage->Read(handle, request.cdb, request.dataIn);
    *outcome = {result.status, static_cast<u32>(result.transferred)};
    std::ranges::copy(result.sense, outcome->sense.begin());
    return result.error;
}

constexpr HidSystem kRigHid = {
    .GetHidGuid = [] { return kHidClass; },
    .GetAttributes =
        [](KvHandle file) {
            u32 id = 0;
            return FileOf(file).device->hid->GetAttributes(FileOf(file).handle, id) == 0;
        },
    .SetFeature = [](KvHandle file,
                     ByteSpan report) { return FileOf(file).device->hid->SetFeature(FileOf(file).handle, report); },
    .GetFeature =
        [](KvHandle file, MutableByteSpan report) {
            return FileOf(file).device->hid->GetFeature(FileOf(file).handle, report);
        },
};

constexpr u32 kProtocolsT0T1 = 3;
constexpr u32 kAttributeAtr = 0x00090303;
constexpr u32 kIoctlSmartCardPower = 0x00310004;
constexpr u32 kWarmReset = 2;

sim::Handle Sim(std::uintptr_t handle) {
    return static_cast<sim::Handle>(handle);
}

u32 EstablishContext(PcscContext* out) {
    sim::Handle context = 0;
    const u32 result = rig->pcsc.EstablishContext(context);
    *out = context;
    return result;
}

u32 GetReaderInstanceId(PcscContext context, const char* reader, std::string* instanceId) {
    char text[260] = {};
    KV_TRY(rig->pcsc.GetReaderDeviceInstanceId(Sim(context), reader, text).error);
    *instanceId = text;
    return 0;
}

u32 Connect(PcscContext context, const char* reader, PcscCard* out) {
    sim::Handle card = 0;
    u32 protocol = 0;
    const u32 result = rig->pcsc.Connect(Sim(context), reader, kProtocolsT0T1, card, protocol);
    *out = card;
    return result;
}

u32 Reconnect(PcscCard card) {
    u32 protocol = 0;
    return rig->pcsc.Reconnect(Sim(card), kProtocolsT0T1, protocol);
}

u32 ListReaders(PcscContext context, std::span<char> names, u32* size) {
    return WithSize(rig->pcsc.ListReaders(Sim(context), names), size);
}

u32 Transmit(PcscCard card, u32 protocol, ByteSpan command, MutableByteSpan answer, u32* size) {
    return WithSize(rig->pcsc.Transmit(Sim(card), protocol, command, answer), size);
}

u32 WarmReset(PcscCard card, MutableByteSpan atr, u32* size) {
    return WithSize(rig->pcsc.Control(Sim(card), kIoctlSmartCardPower, BytesOf(kWarmReset), atr), size);
}

constexpr PcscSystem kRigPcsc = {
    .EstablishContext = EstablishContext,
    .ReleaseContext = [](PcscContext context) { return rig->pcsc.ReleaseContext(Sim(context)); },
    .ListReaders = ListReaders,
    .GetReaderInstanceId = GetReaderInstanceId,
    .Connect = Connect,
    .Reconnect = Reconnect,
    .Disconnect = [](PcscCard card) { return rig->pcsc.Disconnect(Sim(card)); },
    .BeginTransaction = [](PcscCard card) { return rig->pcsc.BeginTransaction(Sim(card)); },
    .EndTransaction = [](PcscCard card) { return rig->pcsc.EndTransaction(Sim(card)); },
    .QueryAtrSize = [](PcscCard card) { return rig->pcsc.GetAttrib(Sim(card), kAttributeAtr, {}).error; },
    .GetProtocol = [](PcscCard card, u32* protocol) { return rig->pcsc.Status(Sim(card), *protocol); },
    .Transmit = Transmit,
    .WarmReset = WarmReset,
};

}  // namespace

KeyRig::KeyRig() : state_(std::make_unique<State>()) {
    rig = state_.get();
    deviceSystem = {ListInterfaces, GetParentNode, GetDriverKey, GetInstanceId,
                    Open,           Close,         IoControl,    deviceSystem.GetPinnedPath};
    hidSystem = kRigHid;
    pcscSystem = kRigPcsc;
    scsiSystem = {PassThrough};
}

KeyRig::~KeyRig() {
    deviceSystem = state_->systemDevices;
    hidSystem = state_->systemHid;
    pcscSystem = state_->systemPcsc;
    scsiSystem = state_->systemScsi;
    rig = nullptr;
}

sim::Key& KeyRig::AddKey(const sim::CardOptions& card, const sim::KeyWays& ways) {
    return state_->Add(card, ways, [](Device& device, const std::string& number) {
        device.path = R"(\\?\hid#)" + device.UsbIds() + "#" + number;
        device.interfaceClass = kHidClass;
        device.hid = sim::MakeHid(device.key);
    });
}

sim::Key& KeyRig::AddReaderKey(const std::string& reader, const std::string& instanceId, const sim::CardOptions& card) {
    return state_->Add(card, {}, [&](Device& device, const std::string& /*number*/) {
        device.path = reader;
        state_->pcsc.AddReader(reader, device.key, instanceId);
    });
}

sim::Key& KeyRig::AddMassStorageKey(sim::ScsiFraming framing, const sim::CardOptions& card, bool asDisk) {
    return state_->Add(card, {}, [&](Device& device, const std::string& number) {
        device.path =
            asDisk ? R"(\\?\usbstor#disk&ven_swukey&prod_swukey#)" : R"(\\?\usbstor#cdrom&ven_usbdisk&prod_scsitoken#)";
        device.path += number;
        device.interfaceClass = asDisk ? kDiskClass : kCdRomClass;
        device.storage.emplace(device.key, framing);
    });
}

sim::Key& KeyRig::AddDriverKey(sim::DriverDevice::Kind kind, const sim::CardOptions& card) {
    return state_->Add(card, {}, [&](Device& device, const std::string& number) {
        const bool guid = kind == sim::DriverDevice::Kind::Guid;
        device.path = guid ? R"(\\?\usb#)" + device.UsbIds() + "#" + number : R"(\\.\MWDEV3)";
        device.interfaceClass = guid ? kGuidDriverClass : kMwdev3Class;
        device.driver.emplace(device.key, kind);
    });
}

sim::Key& KeyRig::key(size_t index) const {
    return state_->At(index).key;
}

std::string KeyRig::DevicePath(size_t index) const {
    return state_->At(index).path;
}

void KeyRig::SetDevicePath(size_t index, const std::string& path) {
    state_->At(index).path = path;
}

std::string KeyRig::DriverKey(size_t index) {
    return "{36fc9e60-c465-11cf-8056-444553540000}\\" + std::to_string(1000 + index);
}

sim::PcscService& KeyRig::pcsc() const {
    return state_->pcsc;
}

sim::HubTree& KeyRig::hubTree() const {
    return state_->hubTree;
}

size_t KeyRig::openFiles() const {
    return state_->openFiles;
}

void KeyRig::SleepAndWake() {
    for (Device& device : state_->devices) device.key.LosePower();
#ifdef _WIN32
    if (!state_->machine) state_->machine.emplace();
    state_->machine->SleepAndWake();
#else
    constexpr u64 kHourIn100Ns = 36'000'000'000;
    twinMachine.lastWakeTime += kHourIn100Ns;
#endif
}
