// The keys that are there, and their names: the prefix, and the slot as eight hexadecimal digits.
#pragma once

#include "slot/client.h"

inline constexpr char kDeviceNamePrefix[] = "KVTOKEN";
inline constexpr u32 kDeviceNameSize = 16;  // with its terminator

class SkfSlotList {
public:
    // This is also what makes the Slot layer notice the keys that came or went.
    u32 Refresh(u32 mode) {
        count_ = Size32(ids_);
        return CallSlotList(mode, ids_.data(), &count_);
    }
    [[nodiscard]] std::span<const SlotId> Ids() const { return std::span(ids_).first(count_); }

private:
    std::array<SlotId, SLOT_MAX_SLOTS> ids_{};
    u32 count_ = 0;
};
