// What every layer that talks to a key shares: the room for an answer, status words as results, and the poll.
#pragma once

#include <optional>

#include "common/byte_cursor.h"
#include "common/types.h"

// No answer is longer. A key that sends more gets DEV_E_BAD_FRAME.
inline constexpr u32 kDevMaxAnswer = 4112;

inline constexpr u16 kSwSuccess = 0x9000;

// The result that stands for a status word.
constexpr u32 CardStatus(u16 sw) {
    return sw == kSwSuccess ? 0 : DEV_E_CARD_STATUS + sw;
}

// Not a command, but a wait for the answer that the key still owes: DEV_E_WAIT_TIMEOUT while it stays busy.
using PollCommand = std::array<u8, 8>;

inline constexpr u32 kPollMarker = 0xFFFFFFFF;

constexpr PollCommand MakePollCommand(u32 timeoutMs) {
    PollCommand poll{};
    StoreLe<u32>(poll.data(), kPollMarker);
    StoreLe<u32>(poll.data() + sizeof(kPollMarker), timeoutMs);
    return poll;
}

// The time-out of a PollCommand; nothing for any other command.
inline std::optional<u32> PollTimeout(ByteSpan command) {
    ByteReader reader(command);
    const u32 marker = reader.U32Le();
    const u32 timeoutMs = reader.U32Le();
    if (!reader.Done() || marker != kPollMarker) return std::nullopt;
    return timeoutMs;
}
