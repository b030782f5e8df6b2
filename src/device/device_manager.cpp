// The device manager's start and stop, and the coming and going of keys.
#include "device/device_manager.h"

#include <algorithm>

#include "common/library.h"
#include "common/os/system.h"
#include "common/output.h"
#include "common/spin_lock.h"
#include "device/device_id.h"
#include "device/slot_record.h"

namespace {

constexpr u64 kWakeTimeUnknown = 1;
constexpr u64 kWakeUnitsPerMs = 10000;

// Changed only under the table lock, or while starting and stopping.
struct DeviceManager {
    volatile u32 startGuard = 0;
    std::atomic<bool> started = false;
    DeviceInitConfig config{};
    SharedDeviceTable table;
    std::array<DevSlotRecord, kMaxSlots> records;
    u32 lastOpening = 0;
    // The changes that DevMgrRefresh has yet to report.
    SlotSet removed{};
    SlotSet arrived{};
};

DeviceManager manager;

DevSlotRecord& RecordOf(u32 slot) {
    return manager.records[slot - 1];
}

u32 LockTable(MutexGuard& guard) {
    return manager.started ? manager.table.Lock(guard) : DEV_E_NOT_INITIALISED;
}

// Runs a step for each enabled transport, whatever the others gave, and returns the first failure.
template <class Step>
u32 ForEachTransport(Step step) {
    u32 firstFailure = 0;
    for (const DevTransportType type : kTransportTypes) {
        if ((manager.config.transportMask & type) == 0) continue;
        TransportOps ops;
        KV_TRY(DevMgrGetTransportOps(type, &ops));
        const u32 result = CatchNoMemory(DEV_E_NO_MEMORY, [&] { return step(ops); });
        if (firstFailure == 0) firstFailure = result;
    }
    return firstFailure;
}

SlotSet OpenSlots() {
    SlotSet open{};
    for (u32 slot = 1; slot <= kMaxSlots; ++slot) open[slot] = RecordOf(slot).GetConnection() != nullptr;
    return open;
}

u32 CountSlots(const SlotSet& slots) {
    return static_cast<u32>(std::ranges::count(slots, true));
}

void ListSlots(const SlotSet& slots, u32* ids) {
    for (u32 slot = 1; slot <= kMaxSlots; ++slot) {
        if (slots[slot]) *ids++ = slot;
    }
}

void DevMgrCloseSlotHandle(u32 slot) {
    RecordOf(slot).SetConnection(nullptr);
    FlagsOf(manager.table.Entry(slot)) &= ~kEntryInUse;
    manager.arrived[slot] = false;
}

u32 DevMgrOpenSlot(u32 slot, const FoundDevice& device) {
    const DeviceClass deviceClass = DevMgrClassify(device.id);
    auto connection = std::make_shared<Connection>();
    connection->device = device;
    connection->wakeTime = DevMgrGetLastWakeTime();
    KV_TRY(DevMgrGetTransportOps(device.type, &connection->ops));
    KV_TRY(connection->ops.Open(device.path.c_str(), deviceClass, &connection->handle));

    DevSlotRecord& record = RecordOf(slot);
    KV_TRY(record.mutex.Open(manager.config.configId, slot));
    // Claimed last: a device that cannot be opened changes nothing for the processes that have it open.
    ClaimEntry(manager.table.Entry(slot), device);
    record.deviceClass = deviceClass;
    connection->opening = ++manager.lastOpening;
    record.SetConnection(std::move(connection));
    return 0;
}

// With an application name, a key gets the slot that the application's settings file gives it, or none.
std::optional<u32> FindPinnedSlot(const FoundDevice& device, const SlotSet& taken) {
    for (u32 slot = 1; slot <= kMaxSlots; ++slot) {
        if (IsSamePath(deviceSystem.GetPinnedPath(manager.config.appName, slot), device.path)) {
            return taken[slot] ? std::nullopt : std::optional(slot);
        }
    }
    return std::nullopt;
}

u32 DevMgrAddDevice(const FoundDevice& device) {
    const SlotSet taken = OpenSlots();
    const bool pinned = manager.config.appName[0] != '\0';
    const auto slot = pinned ? FindPinnedSlot(device, taken) : manager.table.PickSlot(device, taken);
    if (!slot) return 0;
    KV_TRY(DevMgrOpenSlot(*slot, device));
    manager.arrived[*slot] = true;
    return 0;
}

bool IsOpenHere(const FoundDevice& device) {
    return std::ranges::any_of(manager.records, [&](DevSlotRecord& record) {
        const auto connection = record.GetConnection();
        return connection && IsSamePath(connection->device.path, device.path);
    });
}

u32 DevMgrOnDeviceFound(const FoundDevice& device) {
    KV_TRY(DevMgrFilterDevice(manager.config, device.id, device.type));
    if (device.path.empty() || device.path.size() >= kDevPathSize) return DEV_E_INVALID_PARAM;
    return IsOpenHere(device) ? 0 : DevMgrAddDevice(device);
}

void DevMgrEnumerate() {
    // A transport that fails has found nothing more.
    ForEachTransport([](const TransportOps& ops) { return ops.Enumerate(DevMgrOnDeviceFound); });
}

void CheckOpenSlot(u32 slot, Connection& connection, bool mayKeep) {
    if (!mayKeep || connection.ops.Presence(*connection.handle) != 0) {
        // A key whose arrival was never reported leaves unnoticed.
        if (!manager.arrived[slot]) manager.removed[slot] = true;
        DevMgrCloseSlotHandle(slot);
        return;
    }
    // A key loses its sessions with the power.
    if (DevMgrCheckResumed(&connection.wakeTime)) connection.session.established = false;

    // Another process that closed the key has freed its entry, which must not go to some other key.
    SharedDeviceEntry& entry = manager.table.Entry(slot);
    if ((FlagsOf(entry) & DEV_ENTRY_PRESENT) == 0) ClaimEntry(entry, connection.device);
}

u32 ReportChanges(u32* removed, u32* nRemoved, u32* arrived, u32* nArrived) {
    const u32 removedResult = KvClaimOutput(CountSlots(manager.removed), removed, nRemoved);
    KV_TRY(KvClaimOutput(CountSlots(manager.arrived), arrived, nArrived));
    KV_TRY(removedResult);
    if (removed) ListSlots(manager.removed, removed);
    if (arrived) ListSlots(manager.arrived, arrived);
    if (removed && arrived) manager.removed = manager.arrived = {};
    return 0;
}

}  // namespace

u32 DevMgrLookupSlot(u32 slot, SlotRef* out) {
    if (!IsSlot(slot)) return DEV_E_BAD_SLOT;
    if (!manager.started) return DEV_E_NOT_INITIALISED;
    *out = {&RecordOf(slot), &manager.table.Entry(slot)};
    return 0;
}

u32 DevMgrInit(const DeviceInitConfig* cfg) {
    const SpinGuard guard(manager.startGuard);
    if (manager.started) return 0;
    if (!cfg) return DEV_E_INVALID_PARAM;

    KV_TRY(KvLibInit());
    ScopeExit undo([] {
        manager.table.Close();
        KvLibFinal();
    });
    manager.config = *cfg;
    std::span(manager.config.appName).back() = '\0';
    KV_TRY(manager.table.Open(cfg->configId));
    KV_TRY(ForEachTransport([](const TransportOps& ops) { return ops.Init(); }));

    undo.Dismiss();
    manager.started = true;
    return 0;
}

u32 DevMgrFinal() {
    const SpinGuard guard(manager.startGuard);
    if (!manager.started) return DEV_E_NOT_INITIALISED;
    // What is let go here is this process's own: a table that another process holds for too long does not keep it.
    MutexGuard tableLock;
    [[maybe_unused]] const u32 locked = LockTable(tableLock);
    manager.started = false;

    // The shared entries stay as they are: other processes may still use the keys.
    for (DevSlotRecord& record : manager.records) {
        record.SetConnection(nullptr);
        record.deviceClass = DEV_CLASS_NONE;
        record.data.Clear();
        record.mutex.Close();
    }
    manager.removed = manager.arrived = {};
    const u32 result = ForEachTransport([](const TransportOps& ops) { return ops.Final(); });

    tableLock.Release();
    manager.table.Close();
    KvLibFinal();
    return result;
}

u32 DevMgrList(u32 onlyOpen, u32* ids, u32* count) {
    if (!ids || !count) return DEV_E_INVALID_PARAM;
    MutexGuard tableLock;
    KV_TRY(LockTable(tableLock));
    SlotSet slots = OpenSlots();
    if (onlyOpen != 1) std::ranges::fill(std::span(slots).subspan(1), true);
    ListSlots(slots, ids);
    *count = CountSlots(slots);
    return 0;
}

u32 DevMgrRefresh(u32* removed, u32* nRemoved, u32* arrived, u32* nArrived) {
    MutexGuard tableLock;
    KV_TRY(LockTable(tableLock));

    // The keys belong to whoever sits at the machine.
    const bool atConsole = KvIsConsoleUser();
    return CatchNoMemory(DEV_E_NO_MEMORY, [&] {
        for (u32 slot = 1; slot <= kMaxSlots; ++slot) {
            if (const auto connection = RecordOf(slot).GetConnection()) CheckOpenSlot(slot, *connection, atConsole);
        }
        if (atConsole) DevMgrEnumerate();
        return ReportChanges(removed, nRemoved, arrived, nArrived);
    });
}

u32 DevMgrGetPresence(u32 slot, u32* state) {
    if (!state) return DEV_E_INVALID_PARAM;
    const auto connection = IsSlot(slot) ? RecordOf(slot).GetConnection() : nullptr;
    *state = connection && connection->ops.Presence(*connection->handle) == 0 ? DEV_STATE_PRESENT : DEV_STATE_ABSENT;
    return 0;
}

u32 DevMgrGetOpening(u32 slot) {
    const auto connection = IsSlot(slot) ? RecordOf(slot).GetConnection() : nullptr;
    return connection ? connection->opening : kNotOpen;
}

u32 DevMgrClose(u32 slot) {
    if (!IsSlot(slot)) return DEV_E_BAD_SLOT;
    MutexGuard tableLock;
    KV_TRY(LockTable(tableLock));
    if (!RecordOf(slot).GetConnection()) return DEV_E_DEVICE_ABSENT;
    DevMgrCloseSlotHandle(slot);
    return 0;
}

u32 DevMgrLock(u32 slot, u32 timeoutMs) {
    SlotRef ref;
    KV_TRY(DevMgrLookupSlot(slot, &ref));
    return ref.record->mutex.Lock(timeoutMs);
}

void DevMgrUnlock(u32 slot) {
    if (IsSlot(slot)) RecordOf(slot).mutex.Unlock();
}

u32 DevMgrLockDepth(u32 slot) {
    return IsSlot(slot) ? RecordOf(slot).mutex.Depth() : 0;
}

u64 DevMgrGetLastWakeTime() {
    u64 time = 0;
    if (KvGetLastWakeTime(&time) != 0) return kWakeTimeUnknown;
    return std::max(time / kWakeUnitsPerMs, kWakeTimeUnknown);
}

bool DevMgrCheckResumed(u64* stamp) {
    const u64 current = DevMgrGetLastWakeTime();
    const u64 stored = std::exchange(*stamp, current);
    return stored != 0 && stored != current && current != kWakeTimeUnknown;
}
