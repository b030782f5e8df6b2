// Waiting for a busy key, which may be waiting for its user: without limit, unless the command is a PollCommand.
#pragma once

#include "device/command.h"

// How a HID or mass-storage key says why it has no answer yet.
struct StatusFrame {
    u8 header[5];
    u8 hintKind;
    u8 value;
    u8 status;
};
static_assert(sizeof(StatusFrame) == 8);

inline constexpr u8 kFrameStatusError = 0x00;  // `value` says which
inline constexpr u8 kFrameStatusBusy = 0x60;   // `hintKind` and `value` say for how long

class BusyWait {
public:
    // Starts the clock.
    explicit BusyWait(ByteSpan command);

    // For a poll nothing is sent: it only reads.
    [[nodiscard]] bool IsPoll() const { return timeoutMs_.has_value(); }

    // 0 to go on reading, or DEV_E_WAIT_TIMEOUT. No pause runs past the time-out.
    [[nodiscard]] u32 Pause(u32 ms) const;
    [[nodiscard]] u32 PauseAsHinted(const StatusFrame& frame) const;

private:
    [[nodiscard]] u64 ElapsedMs() const;

    std::optional<u32> timeoutMs_;
    u64 startMs_;
};
