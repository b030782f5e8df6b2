#include "token/confirmation.h"

#include <algorithm>
#include <ctime>

#include "common/os/system.h"
#include "token/card/apdu.h"
#include "token/card/default_steps.h"
#include "token/card/features.h"
#include "token/card/sign_commands.h"
#include "token/driver/information.h"
#include "ui/client.h"
#include "ui/requests.h"

namespace {

constexpr u32 kPollTimeoutMs = 1300;
constexpr u32 kMsPerSecond = 1000;

// The key counts its own time-out and then answers 6FF9. The computer waits a little longer, and then gives up on a key
// that would hold its caller, and every other process that wants the key, for ever.
constexpr u32 kLongestUserWaitSec = 600;  // for a key that names no time-out, or a longer one
constexpr u32 kWaitMarginMs = 3000;       // the key's clock, and the poll of 1.3 s that may still be waiting on it
// 9088 and 9089 say that the key shows its user something new, and give the user the time-out again.
constexpr u32 kMaxCountdownRestarts = 2;
// A key that says at once that it is still waiting is not asked again sooner than this.
constexpr u32 kPollIntervalMs = 100;

// Wraps around, as the UI server expects.
u32 DeadlineMs(u32 seconds) {
    return (static_cast<u32>(std::time(nullptr)) + seconds) * kMsPerSecond;
}

bool IsAskingStatus(u32 result) {
    return (result & ~0xFFU) == DEV_E_CARD_STATUS + kSwSuccess;
}

void PauseUntil(u64 whenMs) {
    const u64 now = KvGetTickCountMs();
    if (now < whenMs) KvSleep(static_cast<u32>(whenMs - now));
}

}  // namespace

u64 TokConfirmationLimitMs(u32 seconds) {
    const u32 counted = seconds == 0 ? kLongestUserWaitSec : std::min(seconds, kLongestUserWaitSec);
    return u64{counted} * kMsPerSecond + kWaitMarginMs;
}

u64 TokConfirmationWorstCaseMs(u32 seconds) {
    return (kMaxCountdownRestarts + 1) * TokConfirmationLimitMs(seconds);
}

KeyWait::KeyWait(u32 timeoutSec, u8* answer)
    : resp(answer),
      seconds(timeoutSec),
      deadlineMs(KvGetTickCountMs() + TokConfirmationLimitMs(timeoutSec)),
      restartsLeft(kMaxCountdownRestarts) {}

bool KeyWait::Restart() {
    if (restartsLeft == 0) return false;
    --restartsLeft;
    deadlineMs = KvGetTickCountMs() + TokConfirmationLimitMs(seconds);
    return true;
}

struct Confirmation::Notice {
    UiInfoRecord info;
    UIConfirmPayload payload;
    u32 seconds;
    bool open;
    UiSessionPtr session;  // NULL even when open, if the UI is off
};

Confirmation::Confirmation(u32 slot, UIConfirmOperation operation, u32 app, u32 value, std::string_view text)
    : slot_(slot), operation_(operation), app_(app), value_(value), text_(text) {}

Confirmation::~Confirmation() = default;

u32 Confirmation::Prepare() {
    if (notice_) return 0;
    auto notice = std::make_unique<Notice>();
    CosFeatureRecord* features = nullptr;
    KV_TRY(TokGetCosFeatureRecord(slot_, &features));
    notice->payload.cosFeature = features->cosFeature;
    text_.copy(notice->payload.text, sizeof(notice->payload.text) - 1);
    KV_TRY(CallHook(CosHookTable.GetUiTimeout, slot_, operation_, &notice->seconds, &notice->payload.configFlags));
    KV_TRY(DrvGetUiInfo(slot_, app_, UI_KIND_CONFIRM_ON_KEY, &notice->info));
    notice_ = std::move(notice);
    return 0;
}

u32 Confirmation::Open() {
    KV_TRY(Prepare());
    if (notice_->open) return 0;
    UIConfirmPayload& payload = notice_->payload;
    payload.operation = operation_;
    payload.value = value_;
    payload.deadlineMs = 0;
    if (UiOpenConfirmSession(&notice_->info, &payload, Out(notice_->session)) != 0) return SLOT_E_UI_FAILED;
    notice_->open = true;
    return 0;
}

void Confirmation::Close() {
    if (!notice_) return;
    notice_->session.reset();
    notice_->open = false;
}

u32 Confirmation::Wait(u8* resp, u32* respLen) {
    // Without a notice nobody polls, and the key must not go on offering its button.
    ScopeExit abort([this] { TokAbortKeyOperation(slot_); });
    KV_TRY(Open());
    UIConfirmPayload& payload = notice_->payload;
    payload.operation = operation_;
    payload.value = value_;
    payload.timeoutSec = notice_->seconds;
    if (notice_->seconds != 0) payload.deadlineMs = DeadlineMs(notice_->seconds);
    KV_TRY(UiUpdateConfirmSession(notice_->session.get(), &payload));
    abort.Dismiss();
    KeyState ended = KeyState::None;
    const u32 result = UiRunConfirmSession(notice_->session.get(), slot_, notice_->seconds, resp, respLen, &ended);
    leftUndone_ = result != 0 && (ended == KeyState::Refused || ended == KeyState::TimedOut);
    return result;
}

u32 Confirmation::Finish(u32 result, std::initializer_list<Sw> asking, u8* resp, u32* respLen) {
    const bool asked = std::ranges::any_of(asking, [result](Sw sw) { return result == CardStatus(sw); });
    leftUndone_ = KeyRefusedItUnrun(result);
    return RefusalAsCancel(asked ? Wait(resp, respLen) : result);
}

u32 CosPollKeyState(u32 slot, u8* resp, u32* respLen, KeyState* state) {
    CardAnswer answer;
    const u32 result = CosExchange(slot, Route::Secure, MakePollCommand(kPollTimeoutMs), &answer);
    switch (result) {
        case 0: *state = KeyState::Finished; return CosCopyAnswer(answer, resp, respLen);
        case CardStatus(Sw::StillWaiting): *state = KeyState::Waiting; return 0;
        case CardStatus(Sw::TimedOut): *state = KeyState::TimedOut; return 0;
        case CardStatus(Sw::Refused): *state = KeyState::Refused; return 0;
        default: *state = IsStatusWithCount(result, Sw::WrongPin) ? KeyState::Finished : KeyState::None; return result;
    }
}

u32 KV_API TokPollKeyConfirmation(u32 slot, UICommandRecord* record, void* data, u32* respLen, u32* again) {
    *again = 0;
    KeyWait& wait = *static_cast<KeyWait*>(data);
    const u64 started = KvGetTickCountMs();
    if (started >= wait.deadlineMs) {
        TokAbortKeyOperation(slot);
        return SLOT_E_KEY_TIMEOUT;
    }

    KeyState state = KeyState::None;
    const u32 result = CosPollKeyState(slot, wait.resp, respLen, &state);
    wait.lastState = state;
    const bool shown = result == CardStatus(Sw::TransactionShown) || result == CardStatus(Sw::TransactionResultShown);
    // Past its restarts the notice keeps its countdown, and the key is polled until its time is up.
    if (shown && wait.Restart()) CallOptionalHook(CosHookTable.ShowTransactionResult, slot, record);

    *again = shown || result == CardStatus(Sw::StillShowing) || state == KeyState::Waiting;
    if (*again) {
        PauseUntil(started + kPollIntervalMs);
        return 0;
    }
    if (state == KeyState::Finished || IsAskingStatus(result)) return result;
    // A key that was pulled, or that fails in any other way, counts as a refusal.
    return state == KeyState::TimedOut ? SLOT_E_KEY_TIMEOUT : SLOT_E_CANCELLED;
}

u32 KV_API TokAbortKeyOperation(u32 slot) {
    const u32 result = CosAbort(slot);
    return result == CardStatus(Sw::Retry) ? 0 : result;
}

u32 TokWaitKeyConfirmation(u32 slot, KeyWait& wait, u32* respLen) {
    // Only the last poll touches *respLen.
    for (u32 again = 1; again != 0;) KV_TRY(TokPollKeyConfirmation(slot, nullptr, &wait, respLen, &again));
    return 0;
}

u32 UiRunConfirmSession(UICommandRecord* record, u32 slot, u32 timeoutSec, u8* resp, u32* respLen, KeyState* ended) {
    if (!UiIsOff() && !record) return SLOT_E_INVALID_PARAM;
    KeyWait wait(timeoutSec, resp);
    const u32 result =
        UiIsOff() ? TokWaitKeyConfirmation(slot, wait, respLen)
                  : UiRunRequestWithPolling(record, slot, TokPollKeyConfirmation, TokAbortKeyOperation, &wait, respLen);
    if (ended) *ended = wait.lastState;
    return result;
}

u32 KV_API CosShowTransactionResult(u32 /*slot*/, UICommandRecord* record) {
    if (!record) return SLOT_E_INVALID_PARAM;
    if (UiIsOff() || record->command != UI_CMD_CONFIRM_ON_KEY || record->payload.confirm.operation != UI_OP_SIGN) {
        return 0;
    }
    Secret<UICommandRecord> update(*record);
    update.payload.confirm.deadlineMs = DeadlineMs(update.payload.confirm.timeoutSec);
    UIUpdateCommand(&update);
    return 0;
}
