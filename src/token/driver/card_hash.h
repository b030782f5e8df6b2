// Hashing on the key, which runs one hash at a time. `alg` is a SlotHashAlg. The caller holds the key.
#pragma once

#include "common/types.h"

// `state` is the intermediate state to go on from, or empty.
u32 KV_API DrvHashInit(u32 slot, u32 alg, const u8* state, u32 stateLen);
// Takes whole blocks, and has no output.
u32 KV_API DrvHashUpdate(u32 slot, u32 alg, const u8* data, u32 len, u8* out, u32* outLen);
u32 KV_API DrvHashFinal(u32 slot, u32 alg, const u8* data, u32 len, u8* out, u32* outLen);
