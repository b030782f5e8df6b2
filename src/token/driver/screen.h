// The character set and language of the key's screen, and the warning to show with it. The caller holds the key.
#pragma once

#include "common/types.h"

// *count is the room at `out` on entry. A list has at most 32 values.
u32 KV_API DrvGetCharSetList(u32 slot, u32* out, u32* count);
u32 KV_API DrvGetCharSet(u32 slot, u32* value);
u32 KV_API DrvSetCharSet(u32 slot, u32 value);

u32 KV_API DrvGetLangIdList(u32 slot, u32* out, u32* count);
u32 KV_API DrvGetLangId(u32 slot, u32* value);
u32 KV_API DrvSetLangId(u32 slot, u32 value);

// The text is kept in this process.
u32 KV_API DrvSetWarningMsg(u32 slot, const char* text);
u32 KV_API DrvGetWarningMsg(u32 slot, char* out, u32* len);
