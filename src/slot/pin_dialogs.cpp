// The functions that ask the user for PINs. The key is not held while a dialog is open, not even by the caller. Each
// takes the key before its first dialog and keeps it to its end, so that all that it sends after a dialog goes to the
// key that the dialog was for, or nothing does.
#include <algorithm>

#include "common/secret.h"
#include "slot/call.h"
#include "slot/fingerprint.h"
#include "slot/ui_info.h"
#include "ui/requests.h"

namespace {

// Marks the flags of a prompt about a finger that was not recognised; the low bits count the failures.
constexpr u32 kFingerprintPromptFlags = 0xB0000;

using PinAnswer = Secret<UIPinAnswer>;

// Gives the pointer alone; the length has to be passed beside it, from answer.length.
const u8* PinBytes(const UIPinAnswer& answer) {
    return TextBytes(answer.text).data();
}

u32 GetUiInfo(SlotAppHandle app, UIDialogKind kind, UiInfoRecord& info) {
    const AppRef ref(app);
    return TokGetUiInfo(ref.slot, ref.app, kind, &info);
}

// Copies exactly answer.length characters and adds no terminator, so the caller must go by
// *outLen. For a PIN of 6 characters, room for 6 is enough; room for 5 gives
// SLOT_E_BUFFER_TOO_SMALL and leaves both outputs as they were.
u32 HandOutPin(const UIPinAnswer& answer, char* out, u32* outLen) {
    const u32 length = answer.length;
    if (length > *outLen) return SLOT_E_BUFFER_TOO_SMALL;
    std::copy_n(answer.text, length, out);
    *outLen = length;
    return 0;
}

u32 GetTriesLeft(SlotAppHandle app, PinType type, u32& triesLeft) {
    return SlotGetPinInfo(app, type, nullptr, &triesLeft, nullptr);
}

// The mode starts as PROFILE_PIN_ALWAYS, so a successful read that leaves it alone leads to the
// dialog, not to the cache or to no PIN at all.
struct PinPolicy {
    u32 pinMode = PROFILE_PIN_ALWAYS;
    u32 checkInitialPin = 0;
    u32 fallback = 0;

    u32 Read(SlotAppHandle app, u32 operation) {
        return CallHook(SlotHookTable.GetPinPolicy, AppRef(app).slot, operation, &pinMode, &checkInitialPin, &fallback);
    }
};

// SLOT_E_NO_CACHED_PIN when the user must be asked.
u32 VerifyWithoutDialog(SlotAppHandle app, PinType type, const SlotUiVerifyParams& params) {
    // Only a user PIN or a user's finger, in one of the two policy modes, can do without a dialog.
    // An administrator PIN is turned away here, before the policy is read.
    const bool ofUser = type == SLOT_PIN_USER || type == SLOT_PIN_FINGERPRINT_USER;
    const bool byPolicy = params.uiMode == SLOT_UI_BY_POLICY || params.uiMode == SLOT_UI_BY_POLICY_VERIFY;
    if (!ofUser || !byPolicy) return SLOT_E_NO_CACHED_PIN;
    PinPolicy policy;
    KV_TRY(policy.Read(app, params.operation));
    // Success here means that the policy wants no PIN for this operation; no verification is sent.
    if (policy.pinMode == PROFILE_PIN_NONE) return 0;
    // A mode that is neither of these two is treated as "ask the user", unknown values included.
    if (policy.pinMode != PROFILE_PIN_CACHED) return SLOT_E_NO_CACHED_PIN;
    return SlotCachePinVerifyEx(app, IsFingerprintType(type));
}

// Gives the user's SLOT_ANSWER_*, or an error.
u32 PromptWrongPin(SlotAppHandle app, PinType type, u32 wrongPin, u32 triesBefore) {
    const ProfileConfig* config = nullptr;
    KV_TRY(GetConfig(&config));
    SlotPromptRecord prompt{};
    prompt.cbSize = sizeof(prompt);
    prompt.kind = config->promptMode;
    prompt.slot = AppRef(app).slot;
    prompt.error = wrongPin;
    if (IsFingerprintType(type)) {
        u32 triesLeft = 0;
        KV_TRY(GetTriesLeft(app, type, triesLeft));
        // The count is what the last dialog used up. With 5 tries before it and 3 now, the count
        // is 2 and the flags are 0xB0002, provided the cap is at least 2.
        prompt.flags = kFingerprintPromptFlags | std::min(triesBefore - triesLeft, config->fingerprintTriesCap);
    }
    return SlotUiPrompt(SLOT_PROMPT_PIN_ERROR, 0, &prompt, sizeof(prompt));
}

// Changes the caller's `type` only for a fingerprint, and only if the profile allows the fallback.
// In other cases the wish to switch ends as a cancellation.
u32 FallBackToPin(SlotAppHandle app, u32 operation, PinType& type) {
    if (!IsFingerprintType(type)) return SLOT_E_CANCELLED;
    PinPolicy policy;
    KV_TRY(policy.Read(app, operation));
    if (policy.fallback != kFallbackToPin) return SLOT_E_CANCELLED;
    type = PinBehindFingerprint(type);
    return 0;
}

u32 AskUntilVerified(SlotAppHandle app, PinType type, const SlotUiVerifyParams& params) {
    for (;;) {
        // Read anew in each round: FallBackToPin may have changed the type, and PromptWrongPin
        // needs the count from before the dialog.
        u32 triesLeft = 0;
        KV_TRY(GetTriesLeft(app, type, triesLeft));
        if (triesLeft == 0) return SLOT_E_PIN_BLOCKED;
        const u32 result = CallHook(SlotHookTable.UiVerifyPin, app, type, params.uiMode);
        if (!SLOT_IS_WRONG_PIN(result) || result == SLOT_E_PIN_BLOCKED) return result;

        switch (const u32 answer = PromptWrongPin(app, type, result, triesLeft)) {
            // This break leaves the switch, not the loop, so the user is asked again.
            case SLOT_ANSWER_RETRY: break;
            case SLOT_ANSWER_SWITCH_TO_PIN: KV_TRY(FallBackToPin(app, params.operation, type)); break;
            // The user has only taken note of the failure, so the caller still gets the wrong-PIN
            // error.
            case SLOT_ANSWER_OK: return result;
            case SLOT_ANSWER_CANCEL: return SLOT_E_CANCELLED;
            default: return answer;
        }
    }
}

}  // namespace

u32 KV_API SlotUiVerifyPin(SlotAppHandle app, PinType type, const SlotUiVerifyParams* params) {
    KV_TRY(CheckSession());
    if (!params) return SLOT_E_INVALID_PARAM;
    TokenLease token;
    KV_TRY(token.Acquire(AppRef(app).slot));
    KV_TRY(MapFingerprintPinType(app, type));
    const u32 result = VerifyWithoutDialog(app, type, *params);
    // Only SLOT_E_NO_CACHED_PIN opens a dialog. Another error from the policy or the cached PIN
    // goes straight to the caller.
    return result == SLOT_E_NO_CACHED_PIN ? AskUntilVerified(app, type, *params) : result;
}

u32 KV_API SlotUiGetPin(SlotAppHandle app, PinType type, u32 newPin, char* pinOut, u32* pinOutLen) {
    KV_TRY(CheckSession());
    if ((type != SLOT_PIN_USER && type != SLOT_PIN_ADMIN) || !pinOut || !pinOutLen) return SLOT_E_INVALID_PARAM;
    TokenLease token;
    KV_TRY(token.Acquire(AppRef(app).slot));
    UiInfoRecord info{};
    KV_TRY(GetUiInfo(app, newPin == 1 ? UI_KIND_GET_NEW_PIN : UI_KIND_GET_PIN, info));
    PinAnswer answer;
    KV_TRY(TokAwayFromKey(
        [&] { return newPin == 1 ? UiRequestGetNewPin(&info, &answer) : UiRequestGetPin(type, &info, 0, &answer); }));
    return HandOutPin(answer, pinOut, pinOutLen);
}

u32 KV_API SlotUiChangePin(SlotAppHandle app, PinType type) {
    KV_TRY(CheckSession());
    const u32 result = CallHook(SlotHookTable.UiChangePin, app, type);
    // After a user PIN is changed, the cached one is out of date, and after a wrong PIN it is in
    // doubt. A successful change of the administrator PIN leaves the cache alone.
    if ((result == 0 && type == SLOT_PIN_USER) || SLOT_IS_WRONG_PIN(result)) SlotCachePinClr(app);
    return result;
}

u32 KV_API SlotUiUnblockPin(SlotAppHandle app) {
    KV_TRY(CheckSession());
    TokenLease token;
    KV_TRY(token.Acquire(AppRef(app).slot));
    UiInfoRecord info{};
    KV_TRY(GetUiInfo(app, UI_KIND_UNBLOCK_PIN, info));
    PinAnswer adminPin;
    PinAnswer newPin;
    // One request yields both PINs. If it fails or is cancelled, KV_TRY returns before anything is
    // sent to unblock the PIN.
    KV_TRY(TokAwayFromKey([&] { return UiRequestUnblockPin(&info, &adminPin, &newPin); }));
    return SlotUnblockPin(app, PinBytes(adminPin), adminPin.length, PinBytes(newPin), newPin.length);
}

u32 KV_API SlotUiGetRemoteUnblockPin(SlotAppHandle app, char* pinOut, u32* pinOutLen, u8* data, u32* dataLen) {
    KV_TRY(CheckSession());
    if (!pinOut || !pinOutLen || !data || !dataLen) return SLOT_E_INVALID_PARAM;
    TokenLease token;
    KV_TRY(token.Acquire(AppRef(app).slot));
    UiInfoRecord info{};
    KV_TRY(GetUiInfo(app, UI_KIND_REMOTE_UNBLOCK, info));
    PinAnswer answer;
    KV_TRY(TokAwayFromKey([&] { return UiRequestRemoteUnblockPin(&info, dataLen, &answer, data); }));
    // A PIN buffer that is too small is noticed only now, after the user has been through the
    // dialog.
    return HandOutPin(answer, pinOut, pinOutLen);
}
