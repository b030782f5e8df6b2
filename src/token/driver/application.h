// The token has exactly one application, so these methods only check their arguments.
#pragma once

#include <kvtoken/token_objects.h>

#include "common/types.h"

struct TokenFsContext;

// SLOT_E_BAD_HANDLE for anything but the one application and the device itself.
u32 TokCheckApp(u32 app);
// That check, then TokGetFormattedFsContext.
u32 TokGetAppContext(u32 slot, u32 app, TokenFsContext** fs);

u32 KV_API DrvAppCreate(u32 slot, const char* name, const char* soPin, u32 soPinLen, u32 soRetries, const char* userPin,
                        u32 userPinLen, u32 userRetries, u32 rights, u32* appId);
u32 KV_API DrvAppEnum(u32 slot, char* names, u32* len);
u32 KV_API DrvAppDelete(u32 slot, const char* name);
u32 KV_API DrvAppOpen(u32 slot, const char* name, u32* appId);
u32 KV_API DrvGetAppId(u32 slot, u32 app, u32* id);
u32 KV_API DrvAppClose(u32 slot, u32 app);
// There is no information to give: always 0xFFFFFFFF.
u32 KV_API DrvAppGetInfo(u32 slot, u32 app, void* info);
