// Keys differ in the order in which they want the parts of an SM2 ciphertext. When one refuses a ciphertext, it is
// offered the other order once, after the user has been verified again from the PIN cache.
#pragma once

#include <algorithm>

#include "common/crypto/sm2.h"
#include "common/types.h"
#include "token/card/status.h"
#include "token/context.h"

inline bool MayNeedOtherOrder(u32 result, u32 ciphertextLen) {
    // A call that has given up the old key got past the card's reading of the ciphertext.
    return result != 0 && result != CardStatus(Sw::NotLoggedIn) && result != SLOT_E_OLD_KEY_LOST &&
           ciphertextLen >= kSm2CipherOverhead;
}

// C1 || C2 || C3 as C1 || C3 || C2 for a token that is marked so; the reverse for any other.
inline Bytes InOtherOrder(const TokenContext& token, ByteSpan ciphertext) {
    Bytes other(ciphertext.begin(), ciphertext.end());
    const auto afterPoint = other.begin() + kSm2PointSize;
    const auto middle = token.identity.sm2AltOrder == 1 ? other.end() - kSm3DigestSize : afterPoint + kSm3DigestSize;
    std::rotate(afterPoint, middle, other.end());
    return other;
}
