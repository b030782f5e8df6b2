// What a token is and holds. The caller holds the key.
#pragma once

#include <kvtoken/token_info.h>

#include "common/types.h"

struct UiInfoRecord;

// Either may be NULL.
u32 KV_API DrvGetCosIds(u32 slot, u16* vendorId, u16* productId);
// For a token without a file system this succeeds, and leaves the record as it was.
u32 KV_API DrvGetTokenInfo(u32 slot, TokenInfo* info);
u32 KV_API DrvGetParamEx(u32 slot, TokenParamBlock* block);
u32 KV_API DrvGetMediaId(u32 slot, u8* out, u32* len);
u32 KV_API DrvChangeLabel(u32 slot, const char* label, u32 len);

// The parameters of a dialog about this token. `dialogKind` is the kind of its UI request.
u32 KV_API DrvGetUiInfo(u32 slot, u32 app, u32 dialogKind, UiInfoRecord* out);

// The label, without a terminator.
u32 TokGetTokenInfoRecord(u32 slot, u8* buf, u32* len);
