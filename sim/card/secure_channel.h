// The card's end of the secure channels: negotiating sessions, opening commands and sealing answers.
#pragma once

#include <deque>

#include "sim/card/crypto/cipher.h"
#include "sim/card/identity.h"

namespace sim::chip {

struct Session {
    // Refused with 6988 if the command was not wrapped under this session's key.
    Bytes Open(ByteView sealed, size_t padding) const;
    Bytes Seal(ByteView answer) const;

    uint32_t id;
    Cipher cipher;
    Bytes key;
};

class SessionTable {
public:
    // Each takes the data of the negotiation command, adds a session and returns the answer's data.
    Bytes Negotiate(const Sm2Identity& identity, ByteView request);
    Bytes Negotiate(const RsaIdentity& identity, ByteView request);

    Session Find(uint32_t id) const;  // refused with 6FFB
    size_t Count() const { return sessions_.size(); }

private:
    Bytes Add(Cipher cipher);  // returns the id and the key

    std::deque<Session> sessions_;
};

}  // namespace sim::chip
