#include "token/driver/application.h"

#include "token/fs/fs_context.h"

namespace {

constexpr u32 kNoAppInfo = 0xFFFFFFFF;

u32 RequireFormatted(u32 slot) {
    TokenFsContext* fs = nullptr;
    return TokGetFormattedFsContext(slot, &fs);
}

u32 GiveAppId(u32 slot, u32* appId) {
    KV_TRY(RequireFormatted(slot));
    *appId = SLOT_APP_DEFAULT;
    return 0;
}

}  // namespace

u32 TokCheckApp(u32 app) {
    return app == SLOT_APP_DEFAULT || app == SLOT_APP_DEVICE ? 0 : SLOT_E_BAD_HANDLE;
}

u32 TokGetAppContext(u32 slot, u32 app, TokenFsContext** fs) {
    KV_TRY(TokCheckApp(app));
    return TokGetFormattedFsContext(slot, fs);
}

u32 KV_API DrvAppCreate(u32 slot, const char* /*name*/, const char* /*soPin*/, u32 /*soPinLen*/, u32 /*soRetries*/,
                        const char* /*userPin*/, u32 /*userPinLen*/, u32 /*userRetries*/, u32 /*rights*/, u32* appId) {
    return GiveAppId(slot, appId);
}

u32 KV_API DrvAppEnum(u32 slot, char* /*names*/, u32* /*len*/) {
    return RequireFormatted(slot);
}

u32 KV_API DrvAppDelete(u32 slot, const char* /*name*/) {
    return RequireFormatted(slot);
}

u32 KV_API DrvAppOpen(u32 slot, const char* /*name*/, u32* appId) {
    return GiveAppId(slot, appId);
}

u32 KV_API DrvGetAppId(u32 slot, u32 app, u32* id) {
    if (TokCheckApp(app) != 0) return KV_E_INVALID_PARAM;
    return GiveAppId(slot, id);
}

u32 KV_API DrvAppClose(u32 slot, u32 app) {
    KV_TRY(TokCheckApp(app));
    return RequireFormatted(slot);
}

u32 KV_API DrvAppGetInfo(u32 /*slot*/, u32 /*app*/, void* /*info*/) {
    return kNoAppInfo;
}
