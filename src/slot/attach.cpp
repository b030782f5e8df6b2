#include "slot/attach.h"

#include <atomic>

#include "common/os/system.h"
#include "common/random.h"
#include "config/profile_hooks.h"
#include "slot/events.h"
#include "token/card/status.h"
#include "token/context.h"
#include "token/hash_record.h"

namespace {

constexpr u32 kOpenRetryPauseMs = 200;
constexpr u32 kFirstBusyDeviceError = 0xE060100B;

// For each slot, the opening of the device for which its token was made. Changed only under the key's lock.
constinit std::array<std::atomic<u32>, kMaxSlots> attachedOpenings;

std::atomic<u32>& AttachedOpening(SlotId slot) {
    return attachedOpenings[slot - 1];
}

u32 GetDriver(u32 deviceClass, DriverFunctionList& driver) {
    driver.cbSize = sizeof(driver);
    driver.version = kDriverListVersion;
    return TokGetDriverFunctionList(&driver, deviceClass);
}

u32 GetDeviceClass(SlotId slot, u32& deviceClass) {
    u32 len = sizeof(deviceClass);
    return DevMgrGetParam(slot, DEV_PARAM_CLASS, &deviceClass, &len);
}

// What a key answers that was plugged in a moment ago, and is still starting.
bool IsStartingUp(u32 result) {
    return result == DEV_E_TRANSPORT || result == DEV_E_RETRIES ||
           (result >= kFirstBusyDeviceError && result <= DEV_E_IO_TIMEOUT);
}

u32 OpenToken(TokenContext& token) {
    TokenIdBlock idBlock{};
    const auto open = [&] { return token.driver.OpenToken(token.slotId, &idBlock, &token.identity); };
    u32 result = open();
    if (IsStartingUp(result)) {
        KvSleep(kOpenRetryPauseMs);
        result = open();
    } else if (static_cast<Sw>(result) == Sw::Retry) {
        result = open();
    }
    token.tokenClass = idBlock.tokenClass;
    return result;
}

// The shared image may be from before the machine slept.
void CatchUpWithSleep(const TokenContext& token) {
    u32 events = 0;
    token.driver.PollEvents(token.slotId, 1, &events);
    if (events == SLOT_EVENT_RESUMED) token.driver.RefreshCaches(token.slotId, events);
}

// The key's screen knows the two Chinese scripts and English, by the codes that the system has for them.
void SetScreenLanguage(const TokenContext& token) {
    u32 language = 0;
    if (KvGetSystemLangCode(&language) != 0) return;
    const bool chinese = language == KV_LANG_SIMPLIFIED_CHINESE || language == KV_LANG_TRADITIONAL_CHINESE;
    token.driver.SetLangId(token.slotId, chinese ? language : KV_LANG_ENGLISH);
}

// Without a context nothing says which driver was at work, so the class does, or each one has its turn.
void CloseWithoutContext(SlotId slot, u32 reason) {
    u32 deviceClass = 0;
    const bool known = GetDeviceClass(slot, deviceClass) == 0;
    for (const u32 candidate : {DEV_CLASS_STANDARD, DEV_CLASS_CHUNKED}) {
        DriverFunctionList driver{};
        if ((known && candidate != deviceClass) || GetDriver(candidate, driver) != 0) continue;
        CallOptionalHook(driver.CloseToken, slot, reason);
    }
}

void CloseToken(SlotId slot, u32 reason) {
    TokenContext* token = nullptr;
    if (DevMgrGetSlotData(slot, SLOT_DATA_TOKEN_CONTEXT, &token) == 0) {
        KvListDestroy(std::exchange(token->hashList, nullptr));
        token->driver.CloseToken(slot, reason);
    } else {
        CloseWithoutContext(slot, reason);
    }
}

// Gives up every hold that this thread has on the key.
void DetachAndRelease(SlotId slot, Notify notify, u32 reason) {
    CloseToken(slot, reason);
    const bool wasAttached = AttachedOpening(slot).exchange(kNotOpen) != kNotOpen;
    if (wasAttached && notify == Notify::Yes) NotePresenceEvent(SLOT_EVENT_REMOVED, slot);
    TokDropContext(slot);
    DispatchPresenceEvents(slot);
}

u32 BuildContext(SlotId slot, u32 opening) {
    KvListPtr hashList;
    KV_TRY(HashListCreate(Out(hashList)));
    TokenContext token{};
    token.slotId = slot;
    token.opening = opening;
    token.hashList = hashList.get();

    u32 deviceClass = 0;
    KV_TRY(GetDeviceClass(slot, deviceClass));
    KV_TRY(GetDriver(deviceClass, token.driver));
    if (OpenToken(token) != 0 || token.tokenClass != deviceClass) return SLOT_E_NOT_SUPPORTED;
    CatchUpWithSleep(token);
    KV_TRY(KvGenRandomNonZero(token.attachNonce, sizeof(token.attachNonce)));
    SetScreenLanguage(token);

    KV_TRY(DevMgrSetParam(slot, SLOT_DATA_TOKEN_CONTEXT, &token, sizeof(token)));
    std::ignore = hashList.release();
    token.driver.Touch(slot);
    return 0;
}

u32 AttachAndRelease(SlotId slot, u32 opening) {
    if (const u32 result = CatchNoMemory(KV_E_NO_MEMORY, [slot, opening] { return BuildContext(slot, opening); });
        result != 0) {
        CloseToken(slot, kDetachedByUs);
        DevMgrClose(slot);
        TokDropContext(slot);
        return result;
    }
    AttachedOpening(slot) = opening;
    NotePresenceEvent(SLOT_EVENT_INSERTED, slot);
    DevMgrUnlock(slot);
    DispatchPresenceEvents(slot);
    return 0;
}

}  // namespace

bool IsSlotAttached(SlotId slot) {
    const u32 opening = DevMgrGetOpening(slot);
    return opening != kNotOpen && AttachedOpening(slot) == opening;
}

u32 AttachSlotToken(SlotId slot) {
    for (;;) {
        KV_TRY(DevMgrLock(slot, kWaitForever));
        const u32 opening = DevMgrGetOpening(slot);
        if (AttachedOpening(slot) == opening) break;
        if (AttachedOpening(slot) == kNotOpen) return AttachAndRelease(slot, opening);
        DetachAndRelease(slot, Notify::Yes, kDetachedKeyGone);
    }
    DevMgrUnlock(slot);
    return 0;
}

void DetachSlotToken(SlotId slot, Notify notify, u32 reason) {
    DevMgrLock(slot, kWaitForever);
    if (reason == kDetachedKeyGone && IsSlotAttached(slot)) {
        DevMgrUnlock(slot);
        return;
    }
    DetachAndRelease(slot, notify, reason);
}
