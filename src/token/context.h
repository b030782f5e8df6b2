// The record of an attached key, and the lock around its use. A driver method may only be called between an
// acquisition and its release. Acquisitions nest; the key's mutex keeps out other threads and processes meanwhile.
#pragma once

#include <kvtoken/token_info.h>

#include "common/guard.h"
#include "common/list.h"
#include "common/types.h"
#include "token/driver_list.h"
#include "token/identity.h"
#include "token/slot_data.h"

// Built by the attach step, and kept as SLOT_DATA_TOKEN_CONTEXT.
struct TokenContext {
    u32 slotId;
    u8 attachNonce[SLOT_ATTACH_NONCE_LEN];
    u32 tokenClass;
    u32 nesting;        // acquisitions not yet released
    u32 callerLocks;    // how many of those are a caller's SlotLock
    u32 pendingEvents;  // SlotDevEvent bits that polls have collected
    TokenIdentity identity;
    KvList* hashList;  // of HashRecord
    DriverFunctionList driver;
};

struct TokAcquireMode {
    u32 pollEvents = 1;  // 1: the outermost acquisition looks for changes that other processes made
    u32 timeoutMs = kWaitForever;
};

// A bad slot, a slot without a token and a time-out are all SLOT_E_BAD_SLOT; a token whose key has been pulled, though
// no refresh has noticed yet, is DEV_E_DEVICE_ABSENT. Nothing is held after a failure.
u32 TokAcquireContext(TokAcquireMode mode, TokenContext** out, u32 slotId);
// Always 0. Does nothing for NULL, or when the calling thread has no acquisition to release.
u32 TokReleaseContext(TokenContext* ctx);

// Releases one acquisition of the calling thread, if it has one; the context may have gone since it was made.
// Otherwise nothing changes, and a slot without a token is the device manager's error.
u32 TokUnlockSlot(u32 slotId);

// The end of a detach, with the key locked: frees the context and what was cached about the key, and gives up every
// hold that the calling thread has on it, so that none outlasts the key. Releasing those later succeeds and does
// nothing.
void TokDropContext(u32 slotId);

// The holds that a thread had on a key before it let them all go to wait on a person.
struct TokLeftHolds {
    u32 slotId = 0;
    u32 depth = 0;
    u32 nesting = 0;
    u32 callerLocks = 0;
};

// Lets go of every hold of the calling thread on the key, so that other callers use it while a dialog is open.
TokLeftHolds TokLeaveKey(u32 slotId);
// Takes the key again, as often as it was held, after waiting in turn. A failure leaves nothing held, and releasing
// the holds of before then does nothing.
u32 TokReturnToKey(const TokLeftHolds& left);

// Runs `ask`, which waits on a person, with the calling thread's holds on the key let go meanwhile.
template <class Ask>
u32 TokAwayFromKey(u32 slotId, Ask ask) {
    const TokLeftHolds left = TokLeaveKey(slotId);
    const u32 result = ask();
    const u32 back = TokReturnToKey(left);
    return result != 0 ? result : back;
}

// Holds a key from a successful Acquire to the end of the scope.
class TokenLease : NonCopyable {
public:
    ~TokenLease() { Release(); }

    [[nodiscard]] u32 Acquire(u32 slotId, TokAcquireMode mode = {}) {
        Release();
        KV_TRY(TokAcquireContext(mode, &context_, slotId));
        slotId_ = slotId;
        return 0;
    }
    // By the slot's number, since the token may have been detached under the lease.
    void Release() {
        if (std::exchange(context_, nullptr)) TokUnlockSlot(slotId_);
    }

    TokenContext* operator->() const { return context_; }
    TokenContext& operator*() const { return *context_; }

private:
    TokenContext* context_ = nullptr;
    u32 slotId_ = 0;
};
