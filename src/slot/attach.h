// Turning a key that the device manager has opened into a token that the Slot functions can use, and back.
#pragma once

#include <kvtoken/slot.h>

#include "common/types.h"
#include "device/device_manager.h"

static_assert(SLOT_MAX_SLOTS == kMaxSlots);

// Room for every slot.
struct SlotIds {
    // `mode` is a SLOT_LIST_*.
    u32 List(u32 mode) { return DevMgrList(mode, ids.data(), &count); }
    [[nodiscard]] std::span<const SlotId> Span() const { return std::span(ids).first(count); }

    std::array<SlotId, kMaxSlots> ids{};
    u32 count = kMaxSlots;
};

// Whether the callbacks hear of a detach.
enum class Notify { No, Yes };

// The reason that the driver is given.
inline constexpr u32 kDetachedByUs = 0;
inline constexpr u32 kDetachedKeyGone = 1;

// Whether the slot has a token, made for the key that is open there now.
bool IsSlotAttached(SlotId slot);

// Both wait for the key, and call the callbacks after they have released it. Several threads may ask for the same: the
// first does the work, and the others return when it is done.
// An attach first detaches the token of a key that has gone. If it fails, it leaves nothing behind and closes the
// device, so that the next refresh finds it again.
u32 AttachSlotToken(SlotId slot);
// kDetachedKeyGone leaves the token of a key that has come since.
void DetachSlotToken(SlotId slot, Notify notify, u32 reason);
