#include "token/context.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/os/system.h"
#include "common/spin_lock.h"

namespace {

// For each slot, the holds that TokDropContext gave up and that their owner has not released yet.
std::atomic<u32> forfeitedHolds[kMaxSlots];

bool SettleForfeitedHold(u32 slotId) {
    std::atomic<u32>& holds = forfeitedHolds[slotId - 1];
    u32 count = holds;
    while (count != 0 && !holds.compare_exchange_weak(count, count - 1)) {
    }
    return count != 0;
}

u32 CollectEvents(TokenContext& ctx) {
    u32 bits = 0;
    const u32 result = ctx.driver.PollEvents(ctx.slotId, 0, &bits);
    // Nothing happens to a token without a file system, and it must be reachable to be initialised.
    if (result == SLOT_E_NOT_FORMATTED) return 0;
    KV_TRY(result);
    if (bits != 0) {
        ctx.pendingEvents |= bits;
        ctx.driver.RefreshCaches(ctx.slotId, bits);
    }
    return 0;
}

// Whether the slot still has the key that the context was made for. After a pull the device manager may open the next
// key in the slot before the context of the one before is dropped.
bool IsAttachedKey(const TokenContext& ctx) {
    return DevMgrGetOpening(ctx.slotId) == ctx.opening;
}

// What the shared image and the caches hold of a key may answer only while the key is there. A Slot function asks once
// as it begins, and a caller's lock as it is taken.
u32 CheckKeyPresent(const TokenContext& ctx) {
    if (ctx.nesting != ctx.callerLocks) return 0;
    u32 state = DEV_STATE_ABSENT;
    KV_TRY(DevMgrGetPresence(ctx.slotId, &state));
    return state == DEV_STATE_PRESENT && IsAttachedKey(ctx) ? 0 : DEV_E_DEVICE_ABSENT;
}

// The dialogs of all threads that are open now, the latest first. The list lives in the open records themselves.
volatile u32 openDialogsGuard = 0;
TokLeftHolds* openDialogs = nullptr;

void OpenDialog(TokLeftHolds& left) {
    const SpinGuard guard(openDialogsGuard);
    left.thread = KvGetCurrentThreadId();
    left.older = std::exchange(openDialogs, &left);
}

void CloseDialog(const TokLeftHolds& left) {
    const SpinGuard guard(openDialogsGuard);
    TokLeftHolds** link = &openDialogs;
    while (*link && *link != &left) link = &(*link)->older;
    if (*link) *link = left.older;
}

// Takes the key again for the holds in `key`, on top of those that the thread has taken since it let them go.
u32 TakeKeyBack(u32 slotId, const TokLeftKey& key) {
    if (key.depth == 0) return 0;
    TokenContext* ctx = nullptr;
    // Not even the poll for changes goes to a key of another attach.
    KV_TRY(TokAcquireContext({.pollEvents = 0, .timeoutMs = kReturnToKeyMs}, &ctx, slotId));
    const bool sameAttach = std::memcmp(ctx->attachNonce, key.attachNonce, sizeof(key.attachNonce)) == 0;
    u32 result = sameAttach && IsAttachedKey(*ctx) ? 0 : DEV_E_DEVICE_ABSENT;
    if (result == 0 && ctx->nesting == 1) result = CollectEvents(*ctx);
    if (result != 0) {
        TokReleaseContext(ctx);
        return result;
    }
    // The first hold waited in turn; the others nest in it, and cannot fail.
    for (u32 hold = 1; hold < key.depth; ++hold) DevMgrLock(slotId, 0);
    // The acquisition above is one of the holds taken back.
    ctx->nesting = ctx->nesting - 1 + key.nesting;
    ctx->callerLocks += key.callerLocks;
    return 0;
}

void GiveUpKeyAgain(u32 slotId, const TokLeftKey& key) {
    if (key.depth == 0) return;
    TokenContext* ctx = nullptr;
    if (DevMgrGetSlotData(slotId, SLOT_DATA_TOKEN_CONTEXT, &ctx) == 0) {
        ctx->nesting -= std::min(ctx->nesting, key.nesting);
        ctx->callerLocks -= std::min(ctx->callerLocks, key.callerLocks);
    }
    for (u32 hold = 0; hold < key.depth; ++hold) DevMgrUnlock(slotId);
}

}  // namespace

u32 TokAcquireContext(TokAcquireMode mode, TokenContext** out, u32 slotId) {
    *out = nullptr;
    if (!IsSlot(slotId) || DevMgrLock(slotId, mode.timeoutMs) != 0) return SLOT_E_BAD_SLOT;
    ScopeExit unlock([slotId] { DevMgrUnlock(slotId); });

    TokenContext* ctx = nullptr;
    if (DevMgrGetSlotData(slotId, SLOT_DATA_TOKEN_CONTEXT, &ctx) != 0) return SLOT_E_BAD_SLOT;
    // A thread that ended while it held the key has left its count behind.
    if (DevMgrLockDepth(slotId) == 1) ctx->nesting = ctx->callerLocks = 0;
    KV_TRY(CheckKeyPresent(*ctx));
    if (ctx->nesting == 0 && mode.pollEvents == 1) KV_TRY(CollectEvents(*ctx));

    ++ctx->nesting;
    unlock.Dismiss();
    *out = ctx;
    return 0;
}

u32 TokReleaseContext(TokenContext* ctx) {
    if (!ctx || DevMgrLockDepth(ctx->slotId) == 0 || ctx->nesting == 0) return 0;
    ctx->driver.Touch(ctx->slotId);
    --ctx->nesting;
    DevMgrUnlock(ctx->slotId);
    return 0;
}

u32 TokUnlockSlot(u32 slotId) {
    if (!IsSlot(slotId)) return SLOT_E_BAD_SLOT;
    const bool holder = DevMgrLockDepth(slotId) != 0;
    if (!holder && SettleForfeitedHold(slotId)) return 0;

    TokenContext* ctx = nullptr;
    KV_TRY(DevMgrGetSlotData(slotId, SLOT_DATA_TOKEN_CONTEXT, &ctx));
    // Only the holder may look into the context: another thread could be freeing it.
    return holder ? TokReleaseContext(ctx) : 0;
}

void TokLeaveKey(TokLeftHolds& left) {
    for (u32 slotId = 1; slotId <= kMaxSlots; ++slotId) {
        const u32 depth = DevMgrLockDepth(slotId);
        TokenContext* ctx = nullptr;
        if (depth == 0 || DevMgrGetSlotData(slotId, SLOT_DATA_TOKEN_CONTEXT, &ctx) != 0) continue;
        TokLeftKey& key = left.keys[slotId - 1];
        key.depth = depth;
        key.nesting = ctx->nesting;
        key.callerLocks = ctx->callerLocks;
        std::memcpy(key.attachNonce, ctx->attachNonce, sizeof(key.attachNonce));
        ctx->driver.Touch(slotId);
        ctx->nesting = ctx->callerLocks = 0;
        for (u32 hold = 0; hold < depth; ++hold) DevMgrUnlock(slotId);
    }
    OpenDialog(left);
}

u32 TokReturnToKey(TokLeftHolds& left) {
    CloseDialog(left);
    u32 result = 0;
    u32 slotId = 1;
    for (; slotId <= kMaxSlots && result == 0; ++slotId) result = TakeKeyBack(slotId, left.keys[slotId - 1]);
    if (result == 0) return 0;
    // None of the holds of before stays: those taken back already are given up again.
    for (u32 taken = 1; taken + 1 < slotId; ++taken) GiveUpKeyAgain(taken, left.keys[taken - 1]);
    return result;
}

bool TokGiveBackLeftLock(u32 slotId) {
    if (!IsSlot(slotId)) return false;
    const u32 thread = KvGetCurrentThreadId();
    const SpinGuard guard(openDialogsGuard);
    // The innermost of the thread's dialogs that keeps one.
    for (TokLeftHolds* dialog = openDialogs; dialog; dialog = dialog->older) {
        TokLeftKey& key = dialog->keys[slotId - 1];
        if (dialog->thread != thread || key.callerLocks == 0) continue;
        --key.callerLocks;
        --key.nesting;
        --key.depth;
        return true;
    }
    return false;
}

void TokDropContext(u32 slotId) {
    const u32 depth = DevMgrLockDepth(slotId);
    TokDropSlotData(slotId, SLOT_DATA_CAPS);
    TokDropSlotData(slotId, SLOT_DATA_TOKEN_CONTEXT);
    TokDropSlotData(slotId, SLOT_DATA_WARNING_MESSAGE);
    if (depth == 0) return;

    // The innermost hold is the detach's own.
    forfeitedHolds[slotId - 1] += depth - 1;
    for (u32 hold = 0; hold < depth; ++hold) DevMgrUnlock(slotId);
}
