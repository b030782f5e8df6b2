// What the provider's functions share.
#pragma once

#include <cstring>
#include <tuple>

#include "common/os/win32.h"
#include "common/output.h"
#include "csp/algorithms.h"
#include "csp/context_key.h"
#include "csp/results.h"
#include "csp/state.h"
#include "slot/client.h"

#include <wincrypt.h>

inline constexpr u32 kMaxListedContainers = 256;

// A short buffer, with the length needed written back, is ERROR_MORE_DATA to CryptoAPI's callers, whatever the layer
// below calls it. A key that is no longer the one that the call was given is SCARD_W_REMOVED_CARD, as Windows' smart
// card providers say it.
constexpr u32 CspErrorOf(u32 result) {
    if (result == DEV_E_DEVICE_ABSENT) return kScardRemovedCard;
    return result == KV_E_BUFFER_TOO_SMALL || result == SLOT_E_BUFFER_TOO_SMALL ? kErrorMoreData : result;
}

// The frame of every entry point: `work` runs under the provider's mutex, and a failure becomes the last error. A
// success leaves the caller's last error as the caller left it, as Windows' providers do: a program that cleans up
// after a failed call must still find why it failed.
template <class Work>
BOOL CspEntry(Work work) {
    const DWORD callersError = GetLastError();
    const u32 result = CatchNoMemory(kErrorNotEnoughMemory, [&] {
        MutexGuard lock;
        KV_TRY(CspLock(lock));
        return work();
    });
    SetLastError(result == 0 ? callersError : CspErrorOf(result));
    return result == 0;
}

// Holds a key from a successful Acquire to the end of the scope.
class SlotHold : NonCopyable {
public:
    ~SlotHold() {
        if (slot_ != 0) CallSlotUnlock(slot_);
    }

    [[nodiscard]] u32 Acquire(SlotId slot) {
        KV_TRY(CallSlotLock(slot));
        slot_ = slot;
        return 0;
    }

private:
    SlotId slot_ = 0;
};

// How a call of the provider waits for keys.
enum class CspTurn {
    // Once, at the context's key, for the whole call, as an SKF call does, rather than again for each step. The Slot
    // library lets the key go while a dialog is open. A key that cannot be had is left to the steps that need it,
    // which say so.
    Whole,
    // At each step, for the key of that step. A call that goes through every key waits so: one that kept its context's
    // key while it waited for another could wait for ever for a program that keeps that other and waits for this one.
    // So does every provider parameter that needs no key: such a call must not wait behind a program that keeps
    // the key while its user decides on the key's screen. Nothing that it answers comes from the context's key.
    ByStep,
    // As Whole, for a call that only frees what the context made: it goes on whichever key is in the slot.
    Freeing,
};

// The same around `work(context, args...)`. Every call that reaches the context's key first checks that it is still
// the key and the container that the context was acquired for.
template <class Work, class... Args>
BOOL CspEntryInTurns(HCRYPTPROV provider, CspTurn turnMode, Work work, Args... args) {
    return CspEntry([&] {
        CspContextRecord* context = nullptr;
        KV_TRY(CspLookupContext(provider, context));
        SlotHold turn;
        if (turnMode != CspTurn::ByStep && context->slot != 0) std::ignore = turn.Acquire(context->slot);
        if (turnMode == CspTurn::Whole) KV_TRY(CspCheckContextKey(*context));
        return work(*context, args...);
    });
}

template <class Work, class... Args>
BOOL CspEntryIn(HCRYPTPROV provider, Work work, Args... args) {
    return CspEntryInTurns(provider, CspTurn::Whole, work, args...);
}

// Callers pass all ones, as well as NULL, where they have no pointer.
inline bool IsAllOnes(const void* pointer) {
    return reinterpret_cast<uintptr_t>(pointer) == UINTPTR_MAX;
}

inline bool IsMissing(const void* pointer) {
    return !pointer || IsAllOnes(pointer);
}

// A caller's length, which CryptoAPI spells with another 32-bit type.
inline u32* AsLength(DWORD* length) {
    static_assert(sizeof(DWORD) == sizeof(u32));
    return reinterpret_cast<u32*>(length);
}

inline u32 CspPutDwordParam(u32 value, u8* out, u32* outLen, u32 tooSmall = KV_E_BUFFER_TOO_SMALL) {
    return KvGetBytesOut(BytesOf(value), out, outLen, tooSmall);
}

inline bool IsPairSpec(u32 keySpec) {
    return keySpec == AT_KEYEXCHANGE || keySpec == AT_SIGNATURE;
}

inline const CntKeyInfo& PairInfo(const CntInfoRecord& info, u32 keySpec) {
    return keySpec == AT_SIGNATURE ? info.signature : info.exchange;
}
