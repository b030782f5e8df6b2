#include "skf/events.h"

#include "common/os/sync.h"
#include "common/text.h"
#include "skf/call.h"
#include "skf/device_list.h"
#include "skf/runtime.h"

static_assert(SKF_EVENT_INSERTED == SLOT_EVENT_INSERTED && SKF_EVENT_REMOVED == SLOT_EVENT_REMOVED);

namespace {

constexpr u32 kCallbackIndex = 5;
constexpr u32 kRingSize = 128;
// Nothing tells of a key that is plugged in while no other call runs: the wait looks for one this often. Events
// that another thread notices, and cancellations, end it at once.
constexpr u32 kRefreshIntervalMs = 100;

struct SkfDeviceEvent {
    SlotId slot;
    SlotDevEvent event;
};

struct SkfDeviceEventRing {
    KvHandle mutex;
    KvHandle changed;  // set by each event and cancellation, and reset by a wait that has seen them
    u32 waiters;
    u32 cancels;  // that no wait has taken yet
    std::array<SkfDeviceEvent, kRingSize> entries;
    u32 head;  // the oldest entry
    u32 count;

    SkfDeviceEvent Pop() {
        --count;
        return entries[std::exchange(head, (head + 1) % kRingSize)];
    }
    void Push(SkfDeviceEvent event) {
        if (count == kRingSize) Pop();
        entries[(head + count++) % kRingSize] = event;
    }
};
constinit SkfDeviceEventRing ring{};

void KV_API SkfOnDeviceEvent(SlotId slot, SlotDevEvent event) {
    if (event != SLOT_EVENT_INSERTED && event != SLOT_EVENT_REMOVED) return;
    MutexGuard guard;
    if (guard.Acquire(ring.mutex) != 0) return;
    ring.Push({slot, event});
    KvEventSet(ring.changed);
}

// Each round refreshes the list of keys, which reports what came and went through SkfOnDeviceEvent, and then waits
// for news. The ring is free meanwhile: the refresh may wait for a key whose holder is about to report an event.
u32 AwaitEvent(SkfDeviceEvent& event) {
    MutexGuard guard;
    KV_TRY(guard.Acquire(ring.mutex));
    ++ring.waiters;
    const ScopeExit leave([] { --ring.waiters; });

    while (ring.cancels == 0) {
        guard.Release();
        SkfSlotList().Refresh(SLOT_LIST_PRESENT);
        if (guard.Acquire(ring.mutex) != 0) return SAR_NOT_EVENTERR;
        if (ring.cancels != 0) break;
        if (ring.count != 0) {
            event = ring.Pop();
            return 0;
        }
        KvEventReset(ring.changed);  // what comes from now on sets it again
        guard.Release();
        KvEventWait(ring.changed, kRefreshIntervalMs);
        if (guard.Acquire(ring.mutex) != 0) return SAR_NOT_EVENTERR;
    }
    --ring.cancels;
    return SAR_NOT_EVENTERR;
}

}  // namespace

u32 SkfStartEvents() {
    KV_TRY(KvMutexCreate(nullptr, &ring.mutex));
    bool createdNew = false;
    KV_TRY(KvEventCreate(KvScope::Local, nullptr, &createdNew, &ring.changed));
    return CallSlotRegDevEventCallback(kCallbackIndex, 1, SkfOnDeviceEvent);
}

void SkfStopEvents() {
    CallSlotRegDevEventCallback(kCallbackIndex, 0, nullptr);
    if (ring.mutex) KvHandleClose(ring.mutex);
    if (ring.changed) KvEventClose(ring.changed);
    ring = {};
}

ULONG DEVAPI SKF_WaitForDevEvent(LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent) {
    return SkfReturn([&]() -> u32 {
        KV_TRY(SkfInitialize());
        if (!pulDevNameLen || !pulEvent) return SAR_INVALIDPARAMERR;
        SkfDeviceEvent event{};
        if (szDevName) {
            if (*pulDevNameLen < kDeviceNameSize) {
                *pulDevNameLen = kDeviceNameSize;
                return SAR_BUFFER_TOO_SMALL;
            }
            KV_TRY(AwaitEvent(event));
            KvSnPrintfA(szDevName, kDeviceNameSize, "%s%08x", kDeviceNamePrefix, event.slot);
        }
        *pulDevNameLen = kDeviceNameSize;
        *pulEvent = event.event;
        return 0;
    });
}

ULONG DEVAPI SKF_CancelWaitForDevEvent() {
    return SkfReturn([]() -> u32 {
        KV_TRY(SkfInitialize());
        MutexGuard guard;
        KV_TRY(guard.Acquire(ring.mutex));
        if (ring.waiters == 0) return 0;
        ++ring.cancels;
        return KvEventSet(ring.changed);
    });
}
