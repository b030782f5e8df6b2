// Keys come and go only when somebody asks for the list of slots.
#include <algorithm>
#include <functional>

#include "slot/attach.h"
#include "slot/call.h"
#include "slot/lock.h"

namespace {

u32 RefreshSlots() {
    SlotIds removed;
    SlotIds arrived;
    KV_TRY(DevMgrRefresh(removed.ids.data(), &removed.count, arrived.ids.data(), &arrived.count));
    for (const SlotId slot : removed.Span()) DetachSlotToken(slot, Notify::Yes, kDetachedKeyGone);

    // Not only the arrivals: a key that another thread has found must be ready before this one lists it.
    SlotIds open;
    KV_TRY(open.List(SLOT_LIST_PRESENT));
    u32 result = 0;
    for (const SlotId slot : open.Span()) {
        if (!IsSlotAttached(slot)) result = AttachSlotToken(slot);
    }
    return result;
}

// A process in a session that the bank refuses loses the keys that it had, and sees no others.
u32 GiveUpAllKeys(u32 refusal) {
    SlotIds open;
    if (open.List(SLOT_LIST_PRESENT) != 0) return refusal;
    for (const SlotId slot : open.Span()) {
        DetachSlotToken(slot, Notify::Yes, kDetachedByUs);
        DevMgrClose(slot);
    }
    return 0;
}

// While a call waits for the user, its thread's windows get their messages, and may well ask for the list when a key
// is pulled. The token must then stay attached until that call is done with it.
bool IsReentered() {
    for (SlotId slot = 1; slot <= kMaxSlots; ++slot) {
        if (IsInsideSlotCall(slot)) return true;
    }
    return false;
}

}  // namespace

u32 KV_API SlotList(u32 mode, SlotId* ids, u32* count) {
    if (const u32 refusal = CheckSession(); refusal != 0) {
        if (!IsReentered()) KV_TRY(GiveUpAllKeys(refusal));
        SetIfGiven(count, 0);
        return 0;
    }
    if (!ids || !count) return SLOT_E_INVALID_PARAM;
    const u32 capacity = std::exchange(*count, 0);
    if (!IsReentered()) KV_TRY(RefreshSlots());

    SlotIds listed;
    KV_TRY(listed.List(mode));
    if (mode == SLOT_LIST_PRESENT) {
        // Another thread may have found a key since.
        SlotId* const first = listed.ids.data();
        listed.count =
            static_cast<u32>(std::remove_if(first, first + listed.count, std::not_fn(IsSlotAttached)) - first);
    }
    *count = listed.count;
    if (capacity < listed.count) return KV_E_BUFFER_TOO_SMALL;
    std::ranges::copy(listed.Span(), ids);
    return 0;
}

u32 KV_API SlotGetInfo(SlotId slot, SlotInfo* info) {
    TokenLease token;
    KV_TRY(token.Acquire(slot));
    if (!info) return SLOT_E_INVALID_PARAM;
    SlotInfo found{};
    u32 len = sizeof(found.flags);
    KV_TRY(DevMgrGetParam(slot, DEV_PARAM_FLAGS, &found.flags, &len));
    len = sizeof(found.devicePath);
    KV_TRY(DevMgrGetParam(slot, DEV_PARAM_PATH, found.devicePath, &len));
    *info = found;
    return 0;
}
