// What this process keeps for each slot.
#pragma once

#include <atomic>
#include <memory>

#include "device/channel/secure_session.h"
#include "device/key_mutex.h"
#include "device/shared_table.h"
#include "device/slot_data.h"

// One opening of a key. It is shared, so that a refresh can close the slot while another thread is in the middle of an
// exchange: the device is closed, and the session wiped, when the last of them lets go.
struct Connection : NonCopyable {
    ~Connection() {
        if (handle) ops.Close(handle);
    }

    u32 opening = 0;  // as DevMgrGetOpening gives it
    FoundDevice device{};
    TransportOps ops{};
    TransportHandle* handle = nullptr;
    SecureSession session;
    std::atomic<bool> envelope = false;  // DEV_ENTRY_ENVELOPE was set here; others may clear the shared flag
    u64 wakeTime = 0;
};

class DevSlotRecord : NonCopyable {
public:
    // NULL when the slot is not open in this process.
    std::shared_ptr<Connection> GetConnection();
    void SetConnection(std::shared_ptr<Connection> connection);

    KeyMutex mutex;
    SlotData data;
    std::atomic<DeviceClass> deviceClass = DEV_CLASS_NONE;

private:
    volatile u32 guard_ = 0;
    std::shared_ptr<Connection> connection_;
};

// A slot's record in this process and its entry in the shared table.
struct SlotRef {
    DevSlotRecord* record = nullptr;
    SharedDeviceEntry* entry = nullptr;
};

u32 DevMgrLookupSlot(u32 slot, SlotRef* out);
