#include "slot/lock.h"

#include "slot/call.h"

namespace {

// NULL unless the calling thread holds the key.
TokenContext* HeldToken(SlotId slot) {
    TokenContext* token = nullptr;
    if (DevMgrLockDepth(slot) != 0) DevMgrGetSlotData(slot, SLOT_DATA_TOKEN_CONTEXT, &token);
    return token;
}

}  // namespace

bool IsInsideSlotCall(SlotId slot) {
    const TokenContext* token = HeldToken(slot);
    return token && token->nesting > token->callerLocks;
}

u32 KV_API SlotLock(SlotId slot) {
    return SlotLockTimeout(slot, kWaitForever);
}

u32 KV_API SlotLockTimeout(SlotId slot, u32 timeoutMs) {
    TokenContext* token = nullptr;
    KV_TRY(TokAcquireContext({.timeoutMs = timeoutMs}, &token, slot));
    ++token->callerLocks;
    return 0;
}

u32 KV_API SlotUnlock(SlotId slot) {
    if (slot == 0 || slot > kMaxSlots) return SLOT_E_BAD_SLOT;
    TokenContext* token = HeldToken(slot);
    if (token && token->callerLocks != 0) {
        --token->callerLocks;
        return TokUnlockSlot(slot);
    }
    // From a window, while a dialog of this thread has let its locks go.
    if (TokGiveBackLeftLock(slot)) return 0;
    if (token) return 0;  // the hold belongs to a function that is still running
    return TokUnlockSlot(slot);
}
