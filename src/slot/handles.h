// The handles of applications and containers, taken apart and put together.
#pragma once

#include <kvtoken/slot.h>

#include "common/types.h"

inline constexpr u32 kHandleByteMask = 0xFF;
inline constexpr u32 kHandleAppShift = 8;
inline constexpr u32 kHandleIndexShift = 16;

struct AppRef {
    // A container's handle gives its application.
    explicit AppRef(SlotAppHandle handle)
        : slot(handle & kHandleByteMask), app((handle >> kHandleAppShift) & kHandleByteMask) {}
    AppRef(SlotId slotId, u32 appId) : slot(slotId), app(appId) {}

    [[nodiscard]] SlotAppHandle AppHandle() const { return slot | ((app & kHandleByteMask) << kHandleAppShift); }
    [[nodiscard]] SlotCntHandle CntHandle(u32 index) const { return AppHandle() | (index << kHandleIndexShift); }

    SlotId slot;
    u32 app;
};

struct CntRef : AppRef {
    explicit CntRef(SlotCntHandle handle) : AppRef(handle), index(handle >> kHandleIndexShift) {}
    CntRef(AppRef owner, u32 cntIndex) : AppRef(owner), index(cntIndex) {}

    u32 index;  // from 1
};
