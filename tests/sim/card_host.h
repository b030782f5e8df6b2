// A host for a simulated card that takes nothing from the library: its cryptography is libcrypto's.
#pragma once

#include <string_view>

#include "sim/card/card.h"
#include "tests/support/bytes.h"
#include "tests/support/reference_crypto.h"

// Commands are written as Hex("80 46 00 01") + Counted(...).
Bytes Text(std::string_view text);
Bytes operator+(Bytes left, const Bytes& right);
Bytes Slice(const Bytes& bytes, size_t offset, size_t count);
Bytes Counted(const Bytes& value);      // behind one length byte
Bytes CountedLong(const Bytes& value);  // behind two

struct Answer {
    Bytes data;
    u16 status;
};

class CardHost {
public:
    explicit CardHost(sim::Card& card) : card_(card) {}

    // Whether the card proved itself under the root keys that the library trusts.
    bool Negotiate();
    Answer Plain(const Bytes& command);
    Answer Secure(const Bytes& command);  // an outer status other than 9000 comes back as it is
    Answer Poll();

    Bytes Challenge(u8 size);
    Bytes PinKey(std::string_view pin) const;
    Bytes VerifyCommand(std::string_view pin, u8 reference = 1);
    // The data of a change (challenge of 8 bytes) or an unblock (16).
    Bytes NewPinData(std::string_view authority, std::string_view pin, u8 challengeSize);

private:
    bool NegotiateSm2();
    bool NegotiateRsa();
    Answer Unwrap(const Answer& outer) const;

    sim::Card& card_;
    KvCipherAlgId cipher_ = 0;
    Bytes sessionId_;
    Bytes sessionKey_;
};

ReferenceKey PublicKeyOfFile(const Bytes& file);
Bytes PointOf(const ReferenceKey& sm2Key);
