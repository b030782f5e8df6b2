// Prepares what a key signs. A key must hash for itself what it shows, so the computer hashes at most the whole blocks
// before that part, and hands over the state, the rest of the data and the text. Without a part to show, the key gets
// the finished digest.
#pragma once

#include <kvtoken/slot.h>

#include "common/types.h"
#include "token/card/features.h"
#include "token/hash_record.h"

// What a key pair can do with the data.
struct SignAbilities {
    u32 modes = SLOT_SIGN_MODE_ALL;
    bool showsDer = false;  // else one DER element, such as a certificate request, is signed unseen
};

inline bool HasScreen(const CosFeatureRecord& features) {
    return (features.cosFeature & 1) == 0;
}

// For a hash whose data is about to change: the part points into it.
inline void ForgetSignPart(HashRecord& record) {
    record.signPart = {};
    record.prepared = 0;
}

// Has the customer module look at the retained data, unless it has already.
u32 ParseHashDisplayData(SlotId slot, HashRecord& record);

// Fills record.signPart for this key.
u32 PrepareSignData(HashRecord& record, SlotId slot, const KvKeyRecord& key, SignAbilities abilities);
