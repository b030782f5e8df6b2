// Commands and answers that take several exchanges: ENVELOPE, the pending result (6AA6) and GET RESPONSE (61xx).
#pragma once

#include <optional>

#include "sim/card/options.h"
#include "sim/card/wire.h"

namespace sim::chip {

class Continuation {
public:
    // Answers what only continues an exchange. Otherwise nothing is returned, and `command` holds a whole command.
    std::optional<Bytes> Receive(const CardOptions& options, Bytes& command);
    // Takes a whole answer, and returns what the host gets first.
    Bytes Send(const CardOptions& options, Bytes answer);

private:
    Bytes NextPiece(size_t limit, size_t pieceSize);

    Bytes enveloped_;
    Bytes unsent_;  // with its status word
    bool announced_ = false;
};

}  // namespace sim::chip
