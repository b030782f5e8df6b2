// The symmetric SGD ids in the library's own terms. An unknown cipher or mode is SAR_NOTSUPPORTYETERR.
#pragma once

#include <kvtoken/keys.h>

#include "common/types.h"

struct SkfCipher {
    KvCipherAlgId algorithm;
    u32 mode;  // of the Slot API
    u32 keyLen;
    u32 blockLen;
};

u32 SkfSplitSgdCipherId(u32 sgdId, SkfCipher& cipher);

// The wrapKind of a SlotEnvelopeRecord.
u32 SkfSgdToEnvelopeAlg(u32 sgdId, u32& wrapKind);
