// What the functions that make and use session keys share.
#pragma once

#include "skf/records.h"

// Gives a key on the token its handle, or destroys it when that fails.
u32 SkfNewSessionKeyHandle(const SkfSessionKeyRecord& key, HANDLE* out);

u32 SkfImportPlainKey(SlotId slot, const SkfCipher& cipher, ByteSpan key, SlotSKeyHandle& out);

// SAR_INVALIDPARAMERR for an IV that is longer than its field.
u32 SkfSetIv(const BLOCKCIPHERPARAM& param, SlotSKeyOpParams& operation);

// The update and the final step of the operation that has been started. `outLen` is the room, and then what was
// written.
u32 SkfCryptWhole(const SlotSKeyHandle& key, ByteSpan in, u8* out, u32& outLen);
