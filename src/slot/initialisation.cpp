// Erasing a token.
#include "slot/call.h"
#include "slot/events.h"
#include "slot/pin_cache.h"
#include "slot/pin_rules.h"

namespace {

bool IsTextLength(u32 len) {
    return len == SLOT_INIT_TEXT_ABSENT || len <= SLOT_INIT_TEXT_SIZE;
}

bool IsValid(const SlotInitInfo& info) {
    switch (info.initType) {
        case SLOT_INIT_PLAIN: return IsTextLength(info.text1Len) && IsTextLength(info.text2Len);
        case SLOT_INIT_WITH_PIN: return info.text2Len <= SLOT_INIT_TEXT_SIZE && info.extraLen <= SLOT_INIT_EXTRA_SIZE;
        default: return info.initType <= SLOT_INIT_TYPE_MAX;
    }
}

bool GivesNothing(const SlotInitInfo& info) {
    return info.initType == SLOT_INIT_PLAIN && info.text1Len == SLOT_INIT_TEXT_ABSENT &&
           info.text2Len == SLOT_INIT_TEXT_ABSENT;
}

void WipePinCache(const TokenContext& token) {
    for (const PinType type : kCachedPinTypes) token.driver.ClearPinCache(token.slotId, type, kConfiguredPinCache);
}

}  // namespace

u32 KV_API SlotInitToken(SlotId slot, const SlotInitInfo* info) {
    TokenLease token;
    KV_TRY(AcquireInSession(token, slot));
    if (!info || !IsValid(*info)) return SLOT_E_INVALID_PARAM;
    if (info->initType == SLOT_INIT_WITH_PIN) KV_TRY(CheckNewPin(SLOT_PIN_USER, info->text2Len));
    KV_TRY(token->driver.InitToken(slot, info));
    if (!GivesNothing(*info)) WipePinCache(*token);
    token->driver.NotifyChange(slot, SLOT_EVENT_INITIALISED);

    if (info->initType == SLOT_INIT_WITH_PIN && info->cachePin) {
        // This process hears its own event too, and that empties the cache.
        CollectEvents(*token);
        SlotCachePinSet(slot, info->text2, info->text2Len);
    }
    return 0;
}

u32 KV_API SlotInitTokenRemote(SlotId slot, const SlotRemoteAuthInfo* auth, const SlotInitInfo* info, u32 driverArg1,
                               u32 driverArg2) {
    TokenLease token;
    KV_TRY(AcquireInSession(token, slot));
    if (!auth || auth->kind != 0 || !Given(auth->first, auth->firstLen)) return SLOT_E_INVALID_PARAM;
    if (!info || info->initType != SLOT_INIT_PLAIN || !IsValid(*info)) return SLOT_E_INVALID_PARAM;
    KV_TRY(token->driver.InitTokenRemote(slot, auth, info, driverArg1, driverArg2));
    WipePinCache(*token);
    token->driver.NotifyChange(slot, SLOT_EVENT_INITIALISED);
    return 0;
}
