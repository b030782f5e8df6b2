// The frame of every SKF function. It resolves the handle, holds the token's lock, checks that the key is still the one
// for which the handle was made, and maps the result once, on the way out. Inside, a result may be a SAR code or one of
// the lower layers.
#pragma once

#include "skf/handles.h"
#include "slot/client.h"

u32 SkfMapError(u32 result);

// The lock that one call holds on a token, from a successful Acquire to the end of the scope.
class SkfLockWord : NonCopyable {
public:
    ~SkfLockWord();

    [[nodiscard]] u32 Acquire(SlotId slot, u32 timeoutMs);
    // Leaves the token locked for the calling thread.
    void Keep() { slot_ = 0; }

private:
    SlotId slot_ = 0;
};

u32 SkfReadDeviceId(SlotId slot, SkfDeviceId& id);
// SAR_DEVICE_REMOVED when the key in the record's slot has been plugged in since the record was made.
u32 SkfCheckDeviceId(const SkfRecord& record);

// Locks the token, and checks that the handle is still open and its key still attached.
u32 SkfLockToken(SkfLockWord& lock, HANDLE handle, const SkfRecord& record, u32 timeoutMs = kWaitForever);

// Whether the object that a handle names by its ids on the token is still the one for which the handle was made.
// SAR_INVALIDHANDLEERR when another has taken its place.
inline u32 SkfCheckSameObject(const SkfRecord& /*record*/) {
    return 0;
}
u32 SkfCheckSameObject(const SkfContainerRecord& container);

// The way out of every export.
template <class Body>
u32 SkfReturn(Body&& body) {
    return SkfMapError(CatchNoMemory(SAR_MEMORYERR, std::forward<Body>(body)));
}

// The whole frame, around a body that takes the handle's record.
template <class Record, class Body>
u32 SkfCall(HANDLE handle, Body&& body) {
    return SkfReturn([&]() -> u32 {
        const SkfRef<Record> record = SkfFind<Record>(handle);
        if (!record) return SAR_INVALIDHANDLEERR;
        SkfLockWord lock;
        KV_TRY(SkfLockToken(lock, handle, *record));
        KV_TRY(SkfCheckSameObject(*record));
        return body(*record);
    });
}

// A TOKEN_COS_*.
u32 SkfGetCosType(SlotId slot, u32& cosType);

// Passes a caller's ULONG*, which may be NULL, where a u32* is taken: on Windows the two are different types.
// The value goes back when the full expression ends.
class AsU32 : NonCopyable {
public:
    explicit AsU32(ULONG* word) : word_(word), value_(word ? *word : 0) {}
    ~AsU32() {
        if (word_) *word_ = value_;
    }
    operator u32*() { return word_ ? &value_ : nullptr; }

private:
    ULONG* word_;
    u32 value_;
};
