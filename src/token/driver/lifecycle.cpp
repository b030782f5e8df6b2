#include "token/driver/lifecycle.h"

#include "config/profile_hooks.h"
#include "device/device_manager.h"
#include "token/driver/pin.h"
#include "token/fs/fs_context.h"

namespace {

// These methods run at every acquisition and release, so they must work on a key that has gone.
u32 PeekFormattedContext(u32 slot, TokenFsContext** fs) {
    KV_TRY(TokPeekFsContext(slot, fs));
    return (*fs)->image->flags & kImageFormatted ? 0 : SLOT_E_NOT_FORMATTED;
}

// The wake time lives in the image, so the first process to notice a wake reloads it for all.
bool TokHasResumedFromSleep(TokenFsImage& image) {
    u64 wakeTime = image.history.wakeTime;
    const bool resumed = DevMgrCheckResumed(&wakeTime);
    image.history.wakeTime = wakeTime;
    return resumed;
}

// Any local process can write the counters, and they wrap: any other total than the one last seen is news. A total
// that ran back or jumped without a counter of its own says at least that something changed.
u32 TakeCountedEvents(TokenFsContext& fs) {
    const TokenChangeCounters now = fs.image->history.counters;
    if (fs.seenCounters.total == now.total) return 0;
    u32 bits = 0;
    for (const auto& [event, counter] : kCountedEvents) {
        if (now.*counter != fs.seenCounters.*counter) bits |= event;
    }
    fs.seenCounters = now;
    return bits != 0 ? bits : SLOT_EVENT_CHANGED;
}

}  // namespace

u32 KV_API DrvOpenToken(u32 slot, TokenIdBlock* idBlock, TokenIdentity* identity) {
    *idBlock = {};
    TokenFsContext* fs = nullptr;
    KV_TRY(TokAttachFs(slot));
    KV_TRY(TokGetFsContext(slot, &fs));
    *idBlock = {fs->image->size, fs->image->loaded, fs->image->flags, fs->image->slotId};
    *identity = fs->identity;
    return 0;
}

u32 KV_API DrvCloseToken(u32 slot, u32 /*reason*/) {
    TokDetachFs(slot);
    return 0;
}

u32 KV_API DrvTouch(u32 slot) {
    TokenFsContext* fs = nullptr;
    KV_TRY(PeekFormattedContext(slot, &fs));
    TokStampOwner(*fs->image);
    return 0;
}

u32 KV_API DrvPollEvents(u32 slot, u32 noCounters, u32* bits) {
    *bits = 0;
    TokenFsContext* fs = nullptr;
    const ProfileConfig* config = nullptr;
    KV_TRY(PeekFormattedContext(slot, &fs));
    KV_TRY(GetConfig(&config));
    if (config->noResumeCheck == 0 && TokHasResumedFromSleep(*fs->image)) *bits |= SLOT_EVENT_RESUMED;
    if (noCounters == 0) *bits |= TakeCountedEvents(*fs);
    return 0;
}

u32 KV_API DrvNotifyChange(u32 slot, u32 bits) {
    TokenFsContext* fs = nullptr;
    KV_TRY(TokPeekFsContext(slot, &fs));
    TokBumpChangeCounters(*fs, bits);
    return 0;
}

u32 KV_API DrvRefreshCaches(u32 slot, u32 bits) {
    TokenFsContext* fs = nullptr;
    KV_TRY(TokPeekFsContext(slot, &fs));
    if (bits & (SLOT_EVENT_INITIALISED | SLOT_EVENT_PIN_CHANGED)) DrvClearPinCache(slot, SLOT_PIN_USER, 0);
    if (!(bits & SLOT_EVENT_RESUMED)) return 0;
    fs->identity.cosVersion = 0;
    return TokReloadFs(*fs);
}
