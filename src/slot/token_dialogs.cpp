// The dialogs that are about a token rather than its PINs.
#include <algorithm>
#include <cstring>

#include "common/byte_cursor.h"
#include "common/secret.h"
#include "common/text.h"
#include "slot/attach.h"
#include "slot/call.h"
#include "slot/pin_cache.h"
#include "slot/pin_digest.h"
#include "slot/token_choice.h"
#include "slot/ui_info.h"
#include "ui/requests.h"

namespace {

u32 ListCandidates(std::vector<TokenChoice>& candidates) {
    SlotIds present;
    KV_TRY(SlotList(SLOT_LIST_PRESENT, present.ids.data(), &present.count));
    for (const SlotId slot : present.Span()) {
        TokenInfo info;
        if (ReadTokenInfo(slot, info) != 0 || !(info.flags & TOKEN_FLAG_INITIALISED)) continue;
        candidates.push_back(DescribeToken(slot, info));
    }
    return 0;
}

u32 VerifyUser(const TokenContext& token, const UIPinAnswer& pin) {
    PinDigest digest;
    KV_TRY(digest.Compute(token, SLOT_PIN_USER, TextBytes(pin.text).data(), pin.length));
    const u32 result =
        token.driver.VerifyPin(token.slotId, SLOT_APP_DEFAULT, SLOT_PIN_USER, digest.bytes.data(), digest.len);
    return ForgetCachedPinsIfWrong(token, SLOT_APP_DEFAULT, result);
}

}  // namespace

u32 TokGetUiInfo(u32 slot, u32 app, u32 kind, UiInfoRecord* out) {
    TokenLease token;
    KV_TRY(token.Acquire(slot));
    return token->driver.GetUiInfo(slot, app, kind, out);
}

u32 KV_API SlotUiPrompt(u32 code, u32 value, const void* data, u32 len) {
    KV_TRY(CheckSession());
    UiInfoRecord info{};
    if (code == SLOT_PROMPT_PIN_ERROR) {
        if (!data || len < sizeof(SlotPromptRecord)) return SLOT_E_INVALID_PARAM;
        SlotPromptRecord record{};
        std::memcpy(&record, data, sizeof(record));
        if (!record.data && record.dataLen != 0) return SLOT_E_INVALID_PARAM;
        if (record.kind == SLOT_PROMPT_KIND_TOKEN) {
            KV_TRY(TokGetUiInfo(record.slot, SLOT_APP_DEFAULT, UI_KIND_PROMPT, &info));
            code = record.error;
            value = record.flags;
            data = record.data;
            len = record.dataLen;
        }
        info.promptMode = record.kind;
        info.deviceSetting = 0;
    }

    UIPromptPayload prompt{};
    prompt.code = code;
    prompt.value = value;
    if (data && len <= sizeof(prompt.data)) {
        std::copy_n(static_cast<const u8*>(data), len, prompt.data);
        prompt.dataLen = len;
    }
    return TokAwayFromKey([&] { return UiRequestPrompt(&prompt, &info); });
}

u32 KV_API SlotUiSelToken(SlotId* slot) {
    KV_TRY(CheckSession());
    if (!slot) return SLOT_E_INVALID_PARAM;
    std::vector<TokenChoice> candidates;
    KV_TRY(ListCandidates(candidates));
    if (candidates.empty()) return DEV_E_DEVICE_ABSENT;
    if (candidates.size() > 1) return AskForToken(candidates, *slot);
    *slot = candidates.front().slot;
    return 0;
}

u32 KV_API SlotUiChangeLabel(SlotId slot) {
    TokenLease token;
    KV_TRY(AcquireInSession(token, slot));
    const bool needsPin = IsSingleApp(*token);
    UiInfoRecord info{};
    KV_TRY(TokGetUiInfo(slot, SLOT_APP_DEFAULT, UI_KIND_CHANGE_LABEL, &info));

    // The key stays this call's through the dialog, and is the same key after it, or the call fails.
    Secret<UIPinAnswer> pin;
    UILabelAnswer label{};
    KV_TRY(TokAwayFromKey(
        [&] { return needsPin ? UiRequestChangeLabel(&info, &pin, &label) : UiRequestGetLabel(&info, &label); }));
    if (needsPin) KV_TRY(VerifyUser(*token, pin));
    KV_TRY(token->driver.ChangeLabel(slot, label.text, label.length));
    token->driver.NotifyChange(slot, SLOT_EVENT_CHANGED);
    return 0;
}

u32 KV_API SlotUiSetLang(u32 language) {
    KV_TRY(CheckSession());
    return UiRequestSetLang(language);
}
