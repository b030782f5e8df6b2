#include "skf/events.h"

#include "common/os/sync.h"
#include "common/os/system.h"
#include "common/text.h"
#include "skf/call.h"
#include "skf/device_list.h"
#include "skf/runtime.h"

static_assert(SKF_EVENT_INSERTED == SLOT_EVENT_INSERTED && SKF_EVENT_REMOVED == SLOT_EVENT_REMOVED);

namespace {

constexpr u32 kCallbackIndex = 5;
constexpr u32 kRingSize = 128;
constexpr u32 kRefreshIntervalMs = 10;

struct SkfDeviceEvent {
    SlotId slot;
    SlotDevEvent event;
};

struct SkfDeviceEventRing {
    KvHandle mutex;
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
    if (guard.Acquire(ring.mutex) == 0) ring.Push({slot, event});
}

// The ring is free during the refresh, which may wait for a key whose holder is about to report an event.
void RefreshUnlocked(MutexGuard& guard, u32 pauseMs) {
    guard.Release();
    if (pauseMs != 0) KvSleep(pauseMs);
    SkfSlotList().Refresh(SLOT_LIST_PRESENT);
}

u32 AwaitEvent(SkfDeviceEvent& event) {
    MutexGuard guard;
    KV_TRY(guard.Acquire(ring.mutex));
    ++ring.waiters;
    const ScopeExit leave([] { --ring.waiters; });

    for (u32 pauseMs = 0; ring.cancels == 0; pauseMs = kRefreshIntervalMs) {
        RefreshUnlocked(guard, pauseMs);
        if (guard.Acquire(ring.mutex) != 0) return SAR_NOT_EVENTERR;
        if (ring.cancels == 0 && ring.count != 0) {
            event = ring.Pop();
            return 0;
        }
    }
    --ring.cancels;
    return SAR_NOT_EVENTERR;
}

}  // namespace

u32 SkfStartEvents() {
    KV_TRY(KvMutexCreate(nullptr, &ring.mutex));
    return CallSlotRegDevEventCallback(kCallbackIndex, 1, SkfOnDeviceEvent);
}

void SkfStopEvents() {
    CallSlotRegDevEventCallback(kCallbackIndex, 0, nullptr);
    if (ring.mutex) KvHandleClose(ring.mutex);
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
        if (ring.waiters != 0) ++ring.cancels;
        return 0;
    });
}
