// The record of an attached key, and the lock around its use. A driver method may only be called between an
// acquisition and its release. Acquisitions nest; the key's mutex keeps out other threads and processes meanwhile.
#pragma once

#include <kvtoken/token_info.h>

#include <tuple>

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
    u32 opening;  // the device manager's opening of the key that was attached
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

// What a thread held of one key before a dialog let it go, and which attach of the key that was.
struct TokLeftKey {
    u32 depth = 0;  // 0: the thread did not hold this key
    u32 nesting = 0;
    u32 callerLocks = 0;
    u8 attachNonce[SLOT_ATTACH_NONCE_LEN] = {};
};

// The holds that a thread had on every key before it let them all go to wait on a person. From TokLeaveKey to
// TokReturnToKey it is open: a SlotUnlock of the same thread meanwhile (from one of its windows) gives back one of the
// caller locks kept here. It must stay where it is while open.
struct TokLeftHolds : NonCopyable {
    TokLeftKey keys[kMaxSlots];  // by slot number less 1
    u32 thread = 0;
    TokLeftHolds* older = nullptr;  // the dialog, of any thread, that opened before this one and is still open
};

// After a dialog, how long the thread waits for each key again before it gives up with SLOT_E_BAD_SLOT: the thread
// may keep a lock of an upper layer (the provider's mutex) that the key's present holder waits for.
inline constexpr u32 kReturnToKeyMs = 30'000;

// Lets go of every hold of the calling thread on every key, so that other callers use them while a dialog is open.
void TokLeaveKey(TokLeftHolds& left);
// Takes each key again, as often as it was held, after waiting in turn, and adds those holds to what the thread has
// taken meanwhile. DEV_E_DEVICE_ABSENT when a key has been attached again since it was let go: another key may be in
// its slot. A failure leaves none of the holds of before held, and releasing them then does nothing.
u32 TokReturnToKey(TokLeftHolds& left);
// Whether a dialog of the calling thread keeps a caller lock of the key; if so, that lock is given back.
bool TokGiveBackLeftLock(u32 slotId);

// Runs `ask`, which waits on a person, with all of the calling thread's holds let go meanwhile. A call that holds the
// key it works on (a TokenLease) thus finds after the dialog that it is still the same key, or fails.
template <class Ask>
u32 TokAwayFromKey(Ask ask) {
    TokLeftHolds left;
    TokLeaveKey(left);
    // Should `ask` throw (a request that could not grow), the keys are taken back all the same, and the record of the
    // dialog leaves the list of open dialogs before it goes out of scope. Nothing may throw out of that while the first
    // exception is on its way.
    ScopeExit takeBackOnThrow(
        [&] { std::ignore = CatchNoMemory(KV_E_NO_MEMORY, [&] { return TokReturnToKey(left); }); });
    const u32 answer = ask();
    takeBackOnThrow.Dismiss();
    // A call that could not take its keys back holds none, and must fail, whatever the person answered.
    const u32 back = TokReturnToKey(left);
    return back != 0 ? back : answer;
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
