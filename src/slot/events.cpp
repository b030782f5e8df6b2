#include "slot/events.h"

#include <atomic>

#include "common/spin_lock.h"
#include "slot/call.h"

namespace {

constexpr SlotDevEvent kDispatchOrder[] = {
    SLOT_EVENT_REMOVED,      SLOT_EVENT_INSERTED,    SLOT_EVENT_RESUMED, SLOT_EVENT_INITIALISED,
    SLOT_EVENT_CHANGED,      SLOT_EVENT_PIN_CHANGED, SLOT_EVENT_GEN_KEY, SLOT_EVENT_CERT_WRITING,
    SLOT_EVENT_CERT_WRITTEN, SLOT_EVENT_APP_DELETED, SLOT_EVENT_OTHER,
};

constexpr SlotDevEvent kPresenceEvents = SLOT_EVENT_INSERTED | SLOT_EVENT_REMOVED;

using SlotEventCallbackTable = std::array<std::atomic<SlotDevEventCallback>, SLOT_MAX_CALLBACKS>;
constinit SlotEventCallbackTable callbacks;

// The insertions and removals of one slot that the callbacks have yet to hear. They alternate, so a count holds them.
class PresenceQueue {
public:
    void Push(SlotDevEvent event) {
        const SpinGuard guard(guard_);
        if (count_++ == 0) next_ = event;
    }
    // Whether the calling thread is now the one that takes the events, until Pop gives 0.
    bool Claim() {
        const SpinGuard guard(guard_);
        return !std::exchange(claimed_, true);
    }
    SlotDevEvent Pop() {
        const SpinGuard guard(guard_);
        if (count_ == 0) {
            claimed_ = false;
            return 0;
        }
        --count_;
        return std::exchange(next_, next_ ^ kPresenceEvents);
    }

private:
    volatile u32 guard_ = 0;
    u32 count_ = 0;
    SlotDevEvent next_ = 0;
    bool claimed_ = false;
};

std::array<PresenceQueue, kMaxSlots> presenceQueues;

}  // namespace

u32 CollectEvents(TokenContext& token) {
    SlotDevEvent events = 0;
    const u32 result = token.driver.PollEvents(token.slotId, 0, &events);
    if (result == SLOT_E_NOT_FORMATTED) return 0;  // nothing happens to such a token until it is initialised
    KV_TRY(result);
    if (events != 0) KV_TRY(token.driver.RefreshCaches(token.slotId, events));
    token.pendingEvents |= events;
    return 0;
}

void DispatchDeviceEvents(SlotDevEvent events, SlotId slot) {
    // Whatever else happened is of no use once the key has come or gone.
    if (events & kPresenceEvents) events &= kPresenceEvents;
    for (const auto& entry : callbacks) {
        for (const SlotDevEvent event : kDispatchOrder) {
            const SlotDevEventCallback callback = entry.load();
            if (callback && (events & event)) callback(slot, event);
        }
    }
}

void NotePresenceEvent(SlotDevEvent event, SlotId slot) {
    presenceQueues[slot - 1].Push(event);
}

void DispatchPresenceEvents(SlotId slot) {
    PresenceQueue& queue = presenceQueues[slot - 1];
    if (!queue.Claim()) return;
    while (const SlotDevEvent event = queue.Pop()) {
        // A callback that runs out of memory must not leave the queue claimed.
        CatchNoMemory(KV_E_NO_MEMORY, [&] {
            DispatchDeviceEvents(event, slot);
            return 0U;
        });
    }
}

u32 KV_API SlotRegDevEventCallback(u32 index, u32 enable, SlotDevEventCallback callback) {
    if (index < 1 || index > callbacks.size()) return SLOT_E_INVALID_PARAM;
    callbacks[index - 1] = enable ? callback : nullptr;
    return 0;
}

u32 KV_API SlotGetEvent(SlotId slot, SlotDevEvent* events) {
    TokenLease token;
    KV_TRY(token.Acquire(slot, kWithoutPoll));
    KV_TRY(CollectEvents(*token));
    const SlotDevEvent taken = std::exchange(token->pendingEvents, 0);
    token.Release();

    SetIfGiven(events, taken);
    DispatchDeviceEvents(taken, slot);
    return 0;
}
