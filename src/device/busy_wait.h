// Waiting for a busy key. A PollCommand says itself how long; any other command has kCommandLimitMs. A pause between
// reads is never shorter than kMinPauseMs, so that a key that answers "busy" at once does not pin a core.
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

// A key's slowest command, generating an RSA-4096 pair, takes a few minutes at worst. A key that is still busy after
// this has hung, and would otherwise keep every process from it for as long as it stays plugged in.
inline constexpr u32 kCommandLimitMs = 300'000;
inline constexpr u32 kMinPauseMs = 10;

class BusyWait {
public:
    // Starts the clock.
    explicit BusyWait(ByteSpan command);

    // For a poll nothing is sent: it only reads.
    [[nodiscard]] bool IsPoll() const { return isPoll_; }

    // 0 to go on reading; once the time is up DEV_E_WAIT_TIMEOUT for a poll, DEV_E_IO_TIMEOUT for any other command.
    // No pause runs past the time-out.
    [[nodiscard]] u32 Pause(u32 ms) const;
    [[nodiscard]] u32 PauseAsHinted(const StatusFrame& frame) const;

private:
    [[nodiscard]] u64 ElapsedMs() const;

    [[nodiscard]] u32 Expired() const { return isPoll_ ? DEV_E_WAIT_TIMEOUT : DEV_E_IO_TIMEOUT; }

    bool isPoll_;
    u32 timeoutMs_;
    u64 startMs_;
};
