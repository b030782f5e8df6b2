// The buffers that the upper layers keep with a slot. They may hold secrets, so they are wiped when they go.
#pragma once

#include "common/guard.h"
#include "common/secret.h"
#include "device/device_manager.h"

class SlotData : NonCopyable {
public:
    // `index` is below kSlotDataCount. Empty when it is not set.
    MutableByteSpan Get(u32 index);
    // As DevMgrSetParam describes it.
    u32 Set(u32 index, const void* data, u32 len);
    void Clear();

private:
    volatile u32 guard_ = 0;
    std::array<SecretBytes, kSlotDataCount> buffers_;
};
