// The secure sessions of the feature-report framing: a two-key 3DES key, sent to the host under its RSA-1024 key.
// Secure content is a pad count, the session id and the ciphertext.
#pragma once

#include <optional>

#include "sim/card/bytes.h"

namespace sim {

struct HidSession {
    Bytes id;
    Bytes key;

    // The command inside secure content; nothing when it is malformed.
    std::optional<Bytes> Unwrap(ByteView content) const;
    Bytes Wrap(ByteView answer) const;
    // The longest answer whose secure content has at most this size.
    static size_t AnswerRoom(size_t contentSize);
};

class HidSessions {
public:
    // The content of the answer to a negotiation; nothing when the request is malformed.
    std::optional<Bytes> Negotiate(ByteView request);
    // The session that secure content names.
    std::optional<HidSession> Find(ByteView content) const;

private:
    std::vector<HidSession> sessions_;
};

}  // namespace sim
