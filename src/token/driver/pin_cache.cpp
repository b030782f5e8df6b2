// Where the Slot API's record of the user PIN is kept: in this process, or in the image that all processes share.
#include "common/secret.h"
#include "config/profile_hooks.h"
#include "token/driver/application.h"
#include "token/driver/pin.h"
#include "token/fs/fs_context.h"

namespace {

// The `where` of DrvClearPinCache.
constexpr u32 kConfiguredPlace = 0;
constexpr u32 kProcessPlace = 1;

// NULL when the mode has no place.
PinCacheRecord* PlaceOf(TokenFsContext& fs, u32 mode) {
    if (mode == PROFILE_CACHE_PROCESS) return &fs.pinCache;
    return mode == PROFILE_CACHE_SHARED ? &fs.image->pinCache : nullptr;
}

void Wipe(PinCacheRecord& record) {
    KvSecureZero(&record, sizeof(record));
}

}  // namespace

u32 KV_API DrvGetPinCache(u32 slot, u32 app, PinType type, u32 mode, PinCacheRecord* out) {
    KV_TRY(TokCheckApp(app));
    if (type != SLOT_PIN_USER) return 0;
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetFormattedFsContext(slot, &fs));
    const PinCacheRecord* place = PlaceOf(*fs, mode);
    if (!place) return SLOT_E_NO_CACHED_PIN;
    *out = *place;
    // Any process can write to the image.
    if (out->encLen > sizeof(out->enc)) Wipe(*out);
    return 0;
}

u32 KV_API DrvSetPinCache(u32 slot, u32 app, PinType type, const PinCacheRecord* record) {
    KV_TRY(TokCheckApp(app));
    if (type != SLOT_PIN_USER) return 0;
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetFormattedFsContext(slot, &fs));
    const ProfileConfig* config = nullptr;
    KV_TRY(GetConfig(&config));
    if (PinCacheRecord* place = PlaceOf(*fs, config->pinCacheMode)) *place = *record;
    return 0;
}

u32 KV_API DrvClearPinCacheEntry(u32 slot, u32 app, PinType type) {
    const PinCacheRecord empty{};
    return DrvSetPinCache(slot, app, type, &empty);
}

u32 KV_API DrvClearPinCache(u32 slot, PinType type, u32 where) {
    if (type != SLOT_PIN_USER) return 0;
    if (where == kConfiguredPlace) return DrvClearPinCacheEntry(slot, SLOT_APP_DEFAULT, type);
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetFormattedFsContext(slot, &fs));
    if (where == kProcessPlace) Wipe(fs->pinCache);
    return 0;
}

u32 KV_API DrvResetPinState(u32 slot, u32 app, PinType type) {
    KV_TRY(TokCheckApp(app));
    if (type != SLOT_PIN_USER) return 0;
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetFormattedFsContext(slot, &fs));
    fs->image->cacheBits &= ~kCachedPinInfo;
    Wipe(fs->pinCache);
    Wipe(fs->image->pinCache);
    return 0;
}

u32 KV_API DrvClearSecureState(u32 slot, u32 app) {
    return DrvClearPinCacheEntry(slot, app, SLOT_PIN_USER);
}
