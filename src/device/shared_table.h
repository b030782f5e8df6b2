// The table through which all processes agree on the slot of each key. A path stays in its entry after the key has
// gone, so that the key gets the same slot when it comes back.
//
// Any local process can write anything to the table. It only ever decides a slot number: what is opened, and through
// which transport, is what this process enumerated itself.
#pragma once

#include <atomic>
#include <optional>

#include "common/os/shared_memory.h"
#include "device/transport.h"

struct SharedDeviceEntry {
    u32 type;   // a DevTransportType
    u32 flags;  // DevEntryFlag bits; also changed without the table lock, through FlagsOf
    char path[kDevPathSize];
    char driverKey[kDevPathSize];
    u32 id;
};
static_assert(sizeof(SharedDeviceEntry) == 532 && offsetof(SharedDeviceEntry, path) == 8 &&
              offsetof(SharedDeviceEntry, driverKey) == 268 && offsetof(SharedDeviceEntry, id) == 528);

inline constexpr u32 kEntryInUse = DEV_ENTRY_PRESENT | DEV_ENTRY_OPEN;

inline std::atomic_ref<u32> FlagsOf(SharedDeviceEntry& entry) {
    return std::atomic_ref<u32>(entry.flags);
}

// Paths are compared without regard to case.
bool IsSamePath(std::string_view a, std::string_view b);

// Marks the entry as in use by the device. Its other flags stay only if it was this device's before.
void ClaimEntry(SharedDeviceEntry& entry, const FoundDevice& device);

// A set of slots.
using SlotSet = std::array<bool, kMaxSlots + 1>;

// The longest hold of the table is a refresh that opens 32 keys. A process that holds it longer is stuck, or means
// harm, and would otherwise keep every other process from listing its keys.
inline constexpr u32 kTableLockLimitMs = 30'000;

class SharedDeviceTable {
public:
    u32 Open(u32 configId);
    void Close();
    [[nodiscard]] bool IsOpen() const { return memory_ != nullptr; }

    // Re-entrant; held for every walk and every change of an entry. KV_E_TIMEOUT after kTableLockLimitMs.
    [[nodiscard]] u32 Lock(MutexGuard& guard) const { return guard.Acquire(memory_->mutex, kTableLockLimitMs); }

    // `slot` is 1..kMaxSlots.
    [[nodiscard]] SharedDeviceEntry& Entry(u32 slot) const { return entries_[slot - 1]; }

    // The device's old entry, else one never used, else one not in use; but none of `taken`.
    [[nodiscard]] std::optional<u32> PickSlot(const FoundDevice& device, const SlotSet& taken) const;

private:
    KvShmPtr memory_;
    std::span<SharedDeviceEntry> entries_;
};
