// What the answer to a command may hold, where the command fixes it. A secure answer carries no MAC and no counter, so
// that a recorded one decrypts well in place of any other of the session: its length is one thing left to check.
#pragma once

#include <optional>

#include "common/byte_cursor.h"

// The data of a 9000 answer: exactly so many bytes, or nothing known. Any other status comes with no data at all for
// a command that fixes its length.
std::optional<size_t> DevSmFixedAnswerSize(ByteSpan command);
