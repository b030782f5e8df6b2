#include "device/shared_table.h"

#include <algorithm>

#include "common/text.h"
#include "device/device_id.h"

namespace {

constexpr u32 kTableSize = kMaxSlots * sizeof(SharedDeviceEntry);

bool IsEntryOf(const SharedDeviceEntry& entry, const FoundDevice& device) {
    return entry.type == device.type && IsSamePath(FieldText(entry.path), device.path);
}

void SetField(char (&field)[kDevPathSize], const std::string& text) {
    std::ranges::fill(field, '\0');
    KvStrCpyA(field, sizeof(field), text.c_str());
}

}  // namespace

bool IsSamePath(std::string_view a, std::string_view b) {
    return a.size() == b.size() && LowerCased(a) == LowerCased(b);
}

void ClaimEntry(SharedDeviceEntry& entry, const FoundDevice& device) {
    if (IsEntryOf(entry, device)) {
        FlagsOf(entry) |= kEntryInUse;
        return;
    }
    entry.type = device.type;
    entry.id = device.id;
    SetField(entry.path, device.path);
    SetField(entry.driverKey, device.driverKey);
    FlagsOf(entry) = kEntryInUse;
}

u32 SharedDeviceTable::Open(u32 configId) {
    char name[80] = {};
    KvSnPrintfA(name, sizeof(name), "J659I035-L1UZ-32d2-85L0-ZNQ9MW913R4M_%32E", static_cast<double>(configId));
    // Applications with different locales must arrive at one name.
    std::ranges::replace(name, ',', '.');

    KvShmPtr memory;
    KV_TRY(KvShmCreateOrOpenLocal(name, kTableSize, Out(memory)));
    u32 size = 0;
    u8* bytes = nullptr;
    KV_TRY(KvShmGetSize(memory.get(), &size));
    KV_TRY(KvShmGetPointer(memory.get(), &bytes));
    if (size < kTableSize) return KV_E_SHM_RANGE;

    entries_ = {reinterpret_cast<SharedDeviceEntry*>(bytes), kMaxSlots};
    memory_ = std::move(memory);
    return 0;
}

void SharedDeviceTable::Close() {
    entries_ = {};
    memory_.reset();
}

std::optional<u32> SharedDeviceTable::PickSlot(const FoundDevice& device, const SlotSet& taken) const {
    std::optional<u32> neverUsed;
    std::optional<u32> notInUse;
    for (u32 slot = 1; slot <= kMaxSlots; ++slot) {
        SharedDeviceEntry& entry = Entry(slot);
        if (IsEntryOf(entry, device)) {
            // In a second slot the key would have a second mutex, and the processes would talk to it at once.
            return taken[slot] ? std::nullopt : std::optional(slot);
        }
        if (taken[slot]) continue;
        if (!neverUsed && entry.path[0] == '\0') neverUsed = slot;
        if (!notInUse && (FlagsOf(entry) & DEV_ENTRY_PRESENT) == 0) notInUse = slot;
    }
    return neverUsed ? neverUsed : notInUse;
}
