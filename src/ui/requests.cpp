#include "ui/requests.h"

#include <algorithm>

#include "common/secret.h"
#include "common/text.h"
#include "ui/client.h"
#include "ui/run_request.h"

namespace {

using Request = Secret<UICommandRecord>;

// The settings of a dialog that belongs to no key: it is one synchronous exchange.
constexpr UiInfoRecord kNoKey{};

u32 BeginDialog(Request& rec, u32 kind, const UiInfoRecord* info) {
    if (UiIsOff()) return KV_E_GENERIC_FAILURE;
    if (!info) return SLOT_E_INVALID_PARAM;
    return UiInitRequest(rec, kind, *info);
}

UILengthLimits LimitsFor(u32 pinKind, const UiInfoRecord& info) {
    return pinKind == UI_PIN_ADMIN ? info.soPin : info.userPin;
}

template <size_t Capacity>
bool IsSound(const UITextAnswer<Capacity>& answer) {
    return answer.length <= Capacity && answer.length == FieldText(answer.text).size();
}

// Runs the dialog, and checks the answers, which are fields of the record.
template <class... Answers>
u32 RunForAnswers(Request& rec, const UiInfoRecord& info, const Answers&... answers) {
    KV_TRY(UiRunRequest(rec, info.slot));
    return (IsSound(answers) && ...) ? 0 : SLOT_E_UI_FAILED;
}

u32 AskForPin(u32 kind, u32 pinKind, const UiInfoRecord* info, u32 verifyMode, UIPinAnswer* pin) {
    Request rec;
    KV_TRY(BeginDialog(rec, kind, info));
    UIPinPayload& payload = rec.payload.pin;
    payload = {.limits = LimitsFor(pinKind, *info), .verifyMode = verifyMode, .pinKind = pinKind};
    KV_TRY(RunForAnswers(rec, *info, payload.pin));
    *pin = payload.pin;
    return 0;
}

u32 AskForLabel(const UiInfoRecord* info, UIPinAnswer* pinOrNull, UILabelAnswer* label) {
    Request rec;
    KV_TRY(BeginDialog(rec, UI_KIND_CHANGE_LABEL, info));
    UILabelPayload& payload = rec.payload.label;
    payload = {.pinLimits = pinOrNull ? info->userPin : UILengthLimits{}, .labelLimits = info->label};
    KV_TRY(RunForAnswers(rec, *info, payload.label, payload.pin));
    if (pinOrNull) *pinOrNull = payload.pin;
    *label = payload.label;
    return 0;
}

}  // namespace

u32 UiRequestGetPin(u32 pinKind, const UiInfoRecord* info, u32 verifyMode, UIPinAnswer* pin) {
    return AskForPin(UI_KIND_GET_PIN, pinKind, info, verifyMode, pin);
}

u32 UiRequestGetNewPin(const UiInfoRecord* info, UIPinAnswer* newPin) {
    return AskForPin(UI_KIND_GET_NEW_PIN, UI_PIN_USER, info, 0, newPin);
}

u32 UiRequestChangePin(const UiInfoRecord* info, u32 pinKind, UIPinAnswer* oldPin, UIPinAnswer* newPin) {
    Request rec;
    KV_TRY(BeginDialog(rec, UI_KIND_CHANGE_PIN, info));
    UIChangePinPayload& payload = rec.payload.changePin;
    payload = {.pinKind = pinKind, .limits = LimitsFor(pinKind, *info)};
    KV_TRY(RunForAnswers(rec, *info, payload.oldPin, payload.newPin));
    *oldPin = payload.oldPin;
    *newPin = payload.newPin;
    return 0;
}

u32 UiRequestUnblockPin(const UiInfoRecord* info, UIPinAnswer* adminPin, UIPinAnswer* newPin) {
    Request rec;
    KV_TRY(BeginDialog(rec, UI_KIND_UNBLOCK_PIN, info));
    UIUnblockPayload& payload = rec.payload.unblock;
    payload = {.userLimits = info->userPin, .adminLimits = info->soPin};
    KV_TRY(RunForAnswers(rec, *info, payload.adminPin, payload.newPin));
    *adminPin = payload.adminPin;
    *newPin = payload.newPin;
    return 0;
}

u32 UiRequestChangeLabel(const UiInfoRecord* info, UIPinAnswer* pin, UILabelAnswer* label) {
    return AskForLabel(info, pin, label);
}

u32 UiRequestGetLabel(const UiInfoRecord* info, UILabelAnswer* label) {
    return AskForLabel(info, nullptr, label);
}

u32 UiRequestRemoteUnblockPin(const UiInfoRecord* info, u32* dataLen, UIPinAnswer* newPin, u8* data) {
    Request rec;
    KV_TRY(BeginDialog(rec, UI_KIND_REMOTE_UNBLOCK, info));
    UIRemoteUnblockPayload& payload = rec.payload.remoteUnblock;
    payload.limits = info->userPin;
    KV_TRY(RunForAnswers(rec, *info, payload.newPin));
    if (payload.dataLen > sizeof(payload.data)) return KV_E_BAD_LENGTH;
    if (payload.dataLen > *dataLen) return KV_E_BUFFER_TOO_SMALL;
    *newPin = payload.newPin;
    *dataLen = payload.dataLen;
    std::copy_n(payload.data, *dataLen, data);
    return 0;
}

u32 UiRequestPrompt(const UIPromptPayload* prompt, const UiInfoRecord* info) {
    Request rec;
    KV_TRY(BeginDialog(rec, UI_KIND_PROMPT, info));
    rec.payload.prompt = *prompt;
    const u32 result = UiRunRequest(rec, info->slot);
    if (result == SLOT_E_CANCELLED) return SLOT_ANSWER_SWITCH_TO_PIN;
    KV_TRY(result);
    switch (rec.payload.prompt.answer) {
        case UI_PROMPT_RETRY: return SLOT_ANSWER_RETRY;
        case UI_PROMPT_SWITCH_TO_PIN: return SLOT_ANSWER_SWITCH_TO_PIN;
        case UI_PROMPT_CANCEL: return SLOT_ANSWER_CANCEL;
        default: return SLOT_ANSWER_OK;
    }
}

u32 UiRequestSelectToken(UITokenListPayload* list) {
    Request rec;
    KV_TRY(BeginDialog(rec, UI_KIND_SELECT_TOKEN, &kNoKey));
    rec.payload.tokens = *list;
    if (!UICommitCommand(&rec.Get())) return SLOT_E_UI_FAILED;
    if (rec.status != UI_STATUS_DONE) return SLOT_E_CANCELLED;
    const auto& chosen = rec.payload.tokens.chosen;
    if (FieldText(chosen).size() == sizeof(chosen)) return SLOT_E_UI_FAILED;
    KvStrCpyA(list->chosen, sizeof(list->chosen), chosen);
    return 0;
}

u32 UiRequestSetLang(u32 language) {
    if (UiIsOff()) return 0;
    Request rec;
    KV_TRY(BeginDialog(rec, UI_KIND_SET_LANG, &kNoKey));
    rec.payload.language = language;
    if (!UICommitCommand(&rec.Get())) return SLOT_E_UI_FAILED;
    return rec.status == UI_STATUS_CANCELLED ? SLOT_E_CANCELLED : 0;
}
