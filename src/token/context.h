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

// A bad slot, a slot without a token and a time-out are all SLOT_E_BAD_SLOT. Nothing is held after a failure.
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
