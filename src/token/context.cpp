#include "token/context.h"

#include <atomic>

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

// What the shared image and the caches hold of a key may answer only while the key is there. A Slot function asks once
// as it begins, and a caller's lock as it is taken.
u32 CheckKeyPresent(const TokenContext& ctx) {
    if (ctx.nesting != ctx.callerLocks) return 0;
    u32 state = DEV_STATE_ABSENT;
    KV_TRY(DevMgrGetPresence(ctx.slotId, &state));
    return state == DEV_STATE_PRESENT ? 0 : DEV_E_DEVICE_ABSENT;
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

TokLeftHolds TokLeaveKey(u32 slotId) {
    TokLeftHolds left{.slotId = slotId, .depth = DevMgrLockDepth(slotId)};
    TokenContext* ctx = nullptr;
    if (left.depth == 0 || DevMgrGetSlotData(slotId, SLOT_DATA_TOKEN_CONTEXT, &ctx) != 0) return {};
    left.nesting = ctx->nesting;
    left.callerLocks = ctx->callerLocks;
    ctx->driver.Touch(slotId);
    ctx->nesting = ctx->callerLocks = 0;
    for (u32 hold = 0; hold < left.depth; ++hold) DevMgrUnlock(slotId);
    return left;
}

u32 TokReturnToKey(const TokLeftHolds& left) {
    if (left.depth == 0) return 0;
    TokenContext* ctx = nullptr;
    KV_TRY(TokAcquireContext({}, &ctx, left.slotId));
    // The first hold waited in turn; the others nest in it.
    for (u32 hold = 1; hold < left.depth; ++hold) {
        if (DevMgrLock(left.slotId, 0) != 0) {
            for (; hold != 0; --hold) DevMgrUnlock(left.slotId);
            ctx->nesting = ctx->callerLocks = 0;
            return SLOT_E_BAD_SLOT;
        }
    }
    ctx->nesting = left.nesting;
    ctx->callerLocks = left.callerLocks;
    return 0;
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
