#include "device/slot_data.h"

#include <algorithm>
#include <cstring>

#include "common/spin_lock.h"

MutableByteSpan SlotData::Get(u32 index) {
    const SpinGuard guard(guard_);
    return buffers_[index];
}

u32 SlotData::Set(u32 index, const void* data, u32 len) {
    return CatchNoMemory(DEV_E_NO_MEMORY, [&] {
        const SpinGuard guard(guard_);
        SecretBytes& buffer = buffers_[index];
        if (len == 0 || len > buffer.size()) buffer = SecretBytes(len);
        if (!data) {
            std::ranges::fill(buffer, u8{0});
        } else if (len != 0) {
            std::memmove(buffer.data(), data, len);
        }
        return 0u;
    });
}

void SlotData::Clear() {
    for (u32 index = 0; index < kSlotDataCount; ++index) Set(index, nullptr, 0);
}
