// The parameters of a slot: what is known about its device, and the upper layers' data.
#include <cstring>

#include "common/text.h"
#include "device/device_manager.h"
#include "device/hub/hub_search.h"
#include "device/slot_record.h"

namespace {

bool IsSlotData(u32 id) {
    return id >= DEV_PARAM_SLOT_DATA && id < DEV_PARAM_SLOT_DATA + kSlotDataCount;
}

// What this process enumerated; for a slot that it does not have open, what the shared table says.
FoundDevice Describe(const SlotRef& ref) {
    if (const auto connection = ref.record->GetConnection()) return connection->device;
    FoundDevice device{};
    device.path = FieldText(ref.entry->path);
    device.driverKey = FieldText(ref.entry->driverKey);
    device.id = ref.entry->id;
    return device;
}

// A short buffer is told the length that it needs, and left as it was.
u32 GetNumber(u32 value, void* out, u32* len) {
    if (!len) return DEV_E_INVALID_PARAM;
    const u32 given = *len;
    *len = sizeof(value);
    if (given < sizeof(value)) return KV_E_BUFFER_TOO_SMALL;
    std::memcpy(out, &value, sizeof(value));
    return 0;
}

u32 GetText(const std::string& text, void* out, const u32* size) {
    if (!size) return DEV_E_INVALID_PARAM;
    KvStrCpyA(static_cast<char*>(out), *size, text.c_str());
    return 0;
}

u32 GetBuffer(MutableByteSpan buffer, void* out, u32* len) {
    *static_cast<void**>(out) = buffer.empty() ? nullptr : buffer.data();
    if (len) *len = Size32(buffer);
    return buffer.empty() ? DEV_E_INVALID_PARAM : 0;
}

u32 GetDeviceParam(const SlotRef& ref, u32 id, void* out, u32* len) {
    switch (id) {
        case DEV_PARAM_PATH: return GetText(Describe(ref).path, out, len);
        case DEV_PARAM_FLAGS: return GetNumber(FlagsOf(*ref.entry), out, len);
        case DEV_PARAM_DEVICE_ID: return GetNumber(Describe(ref).id, out, len);
        case DEV_PARAM_CLASS: return GetNumber(ref.record->deviceClass, out, len);
        case DEV_PARAM_HUB_PORT: return GetText(UsbFindHubPort(Describe(ref).driverKey), out, len);
        default: return DEV_E_INVALID_PARAM;
    }
}

}  // namespace

u32 DevMgrGetParam(u32 slot, u32 id, void* out, u32* len) {
    SlotRef ref;
    KV_TRY(DevMgrLookupSlot(slot, &ref));
    if (!out) return DEV_E_INVALID_PARAM;
    if (IsSlotData(id)) return GetBuffer(ref.record->data.Get(id - DEV_PARAM_SLOT_DATA), out, len);
    return CatchNoMemory(DEV_E_NO_MEMORY, [&] { return GetDeviceParam(ref, id, out, len); });
}

u32 DevMgrSetParam(u32 slot, u32 id, const void* data, u32 len) {
    SlotRef ref;
    KV_TRY(DevMgrLookupSlot(slot, &ref));
    if (IsSlotData(id)) return ref.record->data.Set(id - DEV_PARAM_SLOT_DATA, data, len);
    if (id != DEV_PARAM_ENVELOPE || !data || len != sizeof(u32)) return DEV_E_INVALID_PARAM;

    u32 wanted = 0;
    std::memcpy(&wanted, data, sizeof(wanted));
    if (wanted == 0) return 0;
    FlagsOf(*ref.entry) |= DEV_ENTRY_ENVELOPE;
    if (const auto connection = ref.record->GetConnection()) connection->envelope = true;
    return 0;
}
