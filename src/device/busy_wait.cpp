#include "device/busy_wait.h"

#include <algorithm>

#include "common/os/system.h"

namespace {

constexpr u8 kHintSeconds = 2;
constexpr u8 kHintTicks = 3;

constexpr u32 kSecondMs = 1000;
constexpr u32 kSecondsMarginMs = 100;
constexpr u32 kTickMs = 5;

}  // namespace

BusyWait::BusyWait(ByteSpan command)
    : isPoll_(PollTimeout(command).has_value()),
      timeoutMs_(PollTimeout(command).value_or(kCommandLimitMs)),
      startMs_(KvGetTickCountMs()) {}

u64 BusyWait::ElapsedMs() const {
    return KvGetTickCountMs() - startMs_;
}

u32 BusyWait::Pause(u32 ms) const {
    const u64 elapsed = ElapsedMs();
    if (elapsed >= timeoutMs_) return Expired();
    const auto left = static_cast<u32>(timeoutMs_ - elapsed);
    const u32 pause = std::max(ms, kMinPauseMs);
    if (pause >= left) {
        KvSleep(left);
        return Expired();
    }
    KvSleep(pause);
    return 0;
}

u32 BusyWait::PauseAsHinted(const StatusFrame& frame) const {
    switch (frame.hintKind) {
        case kHintSeconds: return Pause(frame.value * kSecondMs + kSecondsMarginMs);
        case kHintTicks: return Pause(frame.value * kTickMs);
        default: return Pause(0);
    }
}
