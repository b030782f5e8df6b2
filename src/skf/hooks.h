// The bank's own steps inside the SKF functions. The customer module defines the table.
#pragma once

#include <kvtoken/slot.h>

#include "common/types.h"
#include "config/profile_hooks.h"

using SkfBeforeSignHook = u32(KV_API*)(SlotId slot, SlotAppHandle app, SlotCntHandle cnt, u32 keySpec,
                                       KvHashAlgId hashAlg, SlotHashHandle hash);

// Anything but 0 ends the call. A step marked optional is skipped when its slot is empty; any other empty slot is
// KV_E_BAD_DATA.
struct SkfHooks {
    u32 size;
    // The flags of SlotCntGenKey. `algorithm` is a SLOT_KEYGEN_*.
    u32(KV_API* GetKeyUsage)(SlotId slot, SlotAppHandle app, SlotCntHandle cnt, u32 keySpec, u32 algorithm, u32 bits,
                             u32* usage);
    // Optional: before a value of the caller's is signed, and before a hash handle is.
    SkfBeforeSignHook BeforeSignData;
    SkfBeforeSignHook BeforeSignHash;
    // Before whatever needs the user PIN. `operation` is a SLOT_OP_*.
    u32(KV_API* VerifyCachedPin)(SlotId slot, SlotAppHandle app, u32 operation);
    void* reserved4[7];
    // Turns the caller's wrapped session key into the form that the token unwraps. *out is for KvBufferFree.
    u32(KV_API* GetImportWrapKey)(SlotId slot, SlotAppHandle app, SlotCntHandle cnt, SlotSKeyInfo* info,
                                  const u8* wrapped, u32 wrappedLen, u8** out, u32* outLen);
    void* reserved12;
};
static_assert(sizeof(void*) != 4 || (sizeof(SkfHooks) == 56 && offsetof(SkfHooks, GetImportWrapKey) == 48));

extern const SkfHooks SkfHookTable;

inline u32 SkfVerifyCachedPin(SlotId slot, SlotAppHandle app, u32 operation) {
    return CallHook(SkfHookTable.VerifyCachedPin, slot, app, operation);
}
