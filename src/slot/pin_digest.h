// Below this layer a PIN travels only in the form that the card expects.
#pragma once

#include <kvtoken/slot.h>

#include "common/secret.h"
#include "common/types.h"
#include "token/context.h"

struct PinDigest {
    u32 Compute(const TokenContext& token, PinType pinType, const u8* pin, u32 pinLen) {
        type = pinType;
        len = Size32(bytes);
        return token.driver.PinDigest(token.slotId, &type, pin, pinLen, bytes.data(), &len);
    }

    PinType type = 0;  // never that of an already transformed PIN
    SecretArray<SLOT_MAX_PIN_LEN> bytes;
    u32 len = 0;
};
