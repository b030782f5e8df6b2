// The bank's own steps inside the provider. The customer module defines the table.
#pragma once

#include <kvtoken/slot.h>

#include "common/types.h"

struct CspContextRecord;

// Anything but 0 ends the call with that result. An empty Before* slot is skipped, and any other is KV_E_BAD_DATA.
struct CspHooks {
    u32 size;
    void* reserved0[2];
    u32(KV_API* BeforeNewKeySet)(SlotId slot, SlotAppHandle app, const char* name);
    // *usage is preset, and becomes the flags of SlotCntGenKey.
    u32(KV_API* BeforeGenKey)(SlotId slot, SlotAppHandle app, SlotCntHandle cnt, u32 keySpec, u32 keyType, u32 bits,
                              u32* usage);
    void* reserved4[3];
    // For a SIMPLEBLOB or a PRIVATEKEYBLOB.
    u32(KV_API* BeforeImportKey)(SlotId slot, SlotAppHandle app, u32 isPrivateBlob, SlotCntHandle cnt);
    u32(KV_API* BeforeDeleteKeySet)(SlotId slot, SlotAppHandle app, SlotCntHandle cnt, u32 what);
    // These two are not asked for a size query.
    u32(KV_API* BeforeDecrypt)(SlotId slot, SlotAppHandle app, SlotCntHandle cnt, u32 keySpec);
    u32(KV_API* BeforeSignHash)(SlotId slot, SlotAppHandle app, SlotCntHandle cnt, u32 keySpec, u32 hashAlgId,
                                SlotHashHandle hash);
    // When the profile leaves the import to the bank. `key` is empty unless the blob held an RSA key in plain.
    u32(KV_API* ImportKeyPair)(const CspContextRecord* context, ByteSpan blob, u32 keySpec, const KvKeyRecord* key);
    void* reserved12[2];
    // Called with the key held.
    u32(KV_API* CreateContainer)(SlotAppHandle app, const char* name, SlotCntHandle* cnt);
    void* reserved15[6];
};
static_assert(sizeof(void*) != 4 || (sizeof(CspHooks) == 88 && offsetof(CspHooks, CreateContainer) == 60));

extern const CspHooks CspHookTable;
