// The card's one cipher operation and one hash operation. `code` is the card's code of the algorithm.
#pragma once

#include "common/types.h"

// An empty `key` means the one that the card keeps under `keyId`. `iv` may be empty.
u32 CosCipherInit(u32 slot, u8 code, u8 mode, ByteSpan key, u8 keyId, ByteSpan iv);
// `data` is whole blocks. A MAC has no output before its final step, so `out` and `outLen` may be NULL.
u32 CosCipherUpdate(u32 slot, u8 code, bool final, ByteSpan data, u8* out, u32* outLen);

// `state` is that of a head which the computer hashed, or empty.
u32 CosHashInit(u32 slot, u8 code, ByteSpan state);
// Only the final step has an output, the digest.
u32 CosHashUpdate(u32 slot, u8 code, bool final, ByteSpan data, u8* out, u32* outLen);
