// What the UI server is told about the key that a dialog is for.
#pragma once

#include "common/types.h"

// The serial, the label, the tries left and the feature word, as UI_TAG_* elements; nothing for a kind of dialog that
// has no use for them. Too little room is KV_E_NO_MEMORY, with the length needed. The caller holds the key.
u32 KV_API CustGetTokenInfoTlv(u32 slot, u32 app, u32 dialogKind, u8* out, u16* len);
