#include "token/driver/pin.h"

#include "token/card/default_steps.h"
#include "token/card/features.h"
#include "token/card/parameter_commands.h"
#include "token/confirmation.h"
#include "token/driver/application.h"
#include "token/driver/initialisation.h"
#include "token/fs/file_system.h"
#include "token/fs/records.h"

namespace {

// With so few tries left, the notice is made ready before the PIN is sent.
constexpr u32 kFewTries = 2;

u32 ReferenceOf(PinType type) {
    if (type == SLOT_PIN_ADMIN) return kAdminPinReference;
    return type == SLOT_PIN_SM4 ? kSm4PinReference : kUserPinReference;
}

// A PIN that is about to be presented to the card.
struct PinUse {
    TokenFsContext* fs;
    u32 reference;
    u32 triesLeft;
};

u32 BeginPinUse(u32 slot, u32 app, PinType type, PinUse* use) {
    KV_TRY(TokGetAppContext(slot, app, &use->fs));
    if (type == SLOT_PIN_DEVICE || type == SLOT_PIN_DEVICE_CLASS2) return SLOT_E_INVALID_PARAM;
    use->reference = ReferenceOf(type);
    TokPinInfo info{};
    KV_TRY(TokReadPinInfo(*use->fs, use->reference, info));
    use->triesLeft = info.triesLeft;
    return 0;
}

void ForgetPinInfo(TokenFsContext& fs) {
    fs.image->cacheBits &= ~kCachedPinInfo;
}

// Brings the image's count of the user's tries up to date with the card's answer, and returns that.
u32 EndPinUse(const PinUse& use, u32 result) {
    if (use.reference == kUserPinReference) {
        TokenFsImage& image = *use.fs->image;
        if (result == 0) {
            image.pinTriesLeft = image.pinMaxTries;
        } else if (IsStatusWithCount(result, Sw::WrongPin)) {
            image.pinTriesLeft = StatusCount(result);
        } else {
            // There is no telling whether the card counted the try.
            ForgetPinInfo(*use.fs);
        }
    }
    return RefusalAsCancel(result);
}

// The card may take the new PIN on its own keys first, and then ask with `question` whether to set it.
u32 AwaitNewPin(Confirmation& confirmation, u32 result, Sw question, UIConfirmOperation operation) {
    if (result != CardStatus(question) && result != CardStatus(Sw::EnterNewPin) && !AsksWithCount(result))
        return result;
    result = confirmation.Wait();
    if (result != CardStatus(question)) return result;
    confirmation.Close();
    confirmation.SetOperation(operation);
    return confirmation.Wait();
}

u32 TokChangePinWithUi(const PinUse& use, u32 app, ByteSpan oldPin, ByteSpan newPin) {
    const u32 slot = use.fs->slotId;
    CosFeatureRecord* features = nullptr;
    KV_TRY(TokGetCosFeatureRecord(slot, &features));
    Confirmation confirmation(slot, UI_OP_CHANGE_PIN, app, use.triesLeft);
    KV_TRY(confirmation.Open());

    const u32 result = CosChangePin(slot, use.reference, oldPin, newPin);
    if (result == CardStatus(Sw::EnterNewPin)) confirmation.SetOperation(UI_OP_CHANGE_PIN_ON_KEY);
    if (AsksWithCount(result) && features->flag4b1 == 1) confirmation.SetOperation(UI_OP_CHANGE_PIN_FEW_TRIES);
    return AwaitNewPin(confirmation, result, Sw::ConfirmPinChange, UI_OP_CHANGE_PIN);
}

u32 TokUnblockPinWithUi(const PinUse& admin, u32 app, ByteSpan soPin, ByteSpan newPin) {
    const u32 slot = admin.fs->slotId;
    Confirmation confirmation(slot, UI_OP_UNBLOCK_PIN, app, admin.triesLeft);
    KV_TRY(confirmation.Open());
    return AwaitNewPin(confirmation, CosUnblockPin(slot, soPin, newPin), Sw::ConfirmUnblock, UI_OP_UNBLOCK_PIN);
}

// Whoever kept the old PIN would use up a try with it.
void AnnounceNewPin(TokenFsContext& fs) {
    DrvResetPinState(fs.slotId, SLOT_APP_DEFAULT, SLOT_PIN_USER);
    fs.image->cacheBits &= ~kCachedAppRecord;
    TokBumpChangeCounters(fs, SLOT_EVENT_CHANGED);
    ++fs.image->history.counters.pinChanged;
}

u32 TokMarkPinChanged(TokenFsContext& fs) {
    KV_TRY(TokLoadAppRecord(fs));
    const u32 flags = fs.image->appRecord.flags & ~TOKEN_FLAG_INITIAL_PIN;
    KV_TRY(TokFsFind(fs, nullptr, kAppRecordFile, nullptr, SLOT_ZONE_PUBLIC));
    return TokFsWrite(fs, offsetof(AppRecord, flags), BytesOf(flags));
}

// Ends a change of the user PIN. Unless it was plainly turned down, the card may have the new PIN whatever the result
// says: its answer can have been lost.
u32 EndPinChange(TokenFsContext& fs, u32 result) {
    if (IsStatusWithCount(result, Sw::WrongPin) || result == SLOT_E_CANCELLED || result == SLOT_E_KEY_TIMEOUT ||
        result == SLOT_E_UI_FAILED || result == SLOT_E_INVALID_PARAM) {
        return result;
    }
    if (result == 0) result = TokMarkPinChanged(fs);
    AnnounceNewPin(fs);
    return result;
}

}  // namespace

u32 TokReadPinInfo(TokenFsContext& fs, u32 reference, TokPinInfo& info) {
    TokenFsImage& image = *fs.image;
    const bool user = reference == kUserPinReference;
    if (user && (image.cacheBits & kCachedPinInfo) != 0) {
        info = {image.pinMaxTries, image.pinTriesLeft, image.pinState};
        return 0;
    }
    info = {};
    KV_TRY(CosGetPinInfo(fs.slotId, reference, &info.maxTries, &info.triesLeft, &info.state));
    if (user) {
        image.pinMaxTries = info.maxTries;
        image.pinTriesLeft = info.triesLeft;
        image.pinState = info.state;
        image.cacheBits |= kCachedPinInfo;
    }
    return 0;
}

u32 KV_API DrvPinDigest(u32 slot, PinType* type, const u8* pin, u32 pinLen, u8* out, u32* outLen) {
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetFormattedFsContext(slot, &fs));
    if (pinLen > SLOT_MAX_PIN_LEN || (!pin && pinLen != 0)) return SLOT_E_INVALID_PARAM;

    if (*type == SLOT_PIN_USER || *type == SLOT_PIN_ADMIN) {
        return CallHook(CosHookTable.DigestPin, slot, pin, pinLen, out, outLen);
    }
    if (*type == SLOT_PIN_SM4) return CallHook(CosHookTable.DigestPinPlain, slot, pin, pinLen, out, outLen);
    if (*type == SLOT_PIN_USER_DIGEST) *type = SLOT_PIN_USER;
    if (*type == SLOT_PIN_ADMIN_DIGEST) *type = SLOT_PIN_ADMIN;
    return CosCopyPin(slot, pin, pinLen, out, outLen);
}

u32 KV_API DrvVerifyPin(u32 slot, u32 app, PinType type, const u8* pin, u32 pinLen) {
    PinUse use{};
    KV_TRY(BeginPinUse(slot, app, type, &use));
    Confirmation confirmation(slot, UI_OP_VERIFY_PIN, app, use.triesLeft);
    KV_TRY(use.triesLeft <= kFewTries ? confirmation.Open() : confirmation.Prepare());

    u32 result = CosVerifyPin(slot, use.reference, {pin, pinLen});
    const bool counted = IsStatusWithCount(result, Sw::ConfirmPin);
    if (counted) confirmation.SetValue(StatusCount(result));
    if (counted || result == CardStatus(Sw::EnterPin)) result = confirmation.Wait();
    return EndPinUse(use, result);
}

u32 KV_API DrvChangePin(u32 slot, u32 app, PinType type, const u8* oldPin, u32 oldLen, const u8* newPin, u32 newLen) {
    PinUse use{};
    KV_TRY(BeginPinUse(slot, app, type, &use));
    const u32 result = EndPinUse(use, TokChangePinWithUi(use, app, {oldPin, oldLen}, {newPin, newLen}));
    return use.reference == kUserPinReference ? EndPinChange(*use.fs, result) : result;
}

u32 KV_API DrvUnblockPin(u32 slot, u32 app, const u8* soPin, u32 soLen, const u8* newPin, u32 newLen) {
    PinUse admin{};
    KV_TRY(BeginPinUse(slot, app, SLOT_PIN_ADMIN, &admin));
    // The card may reset the user's tries even if its answer never arrives.
    ForgetPinInfo(*admin.fs);
    const u32 result = EndPinUse(admin, TokUnblockPinWithUi(admin, app, {soPin, soLen}, {newPin, newLen}));
    return EndPinChange(*admin.fs, result);
}

u32 KV_API DrvUnblockPinRemote(u32 slot, u32 app, const SlotRemoteAuthInfo* auth, const u8* /*pinA*/, u32 /*lenA*/,
                               const u8* /*pinB*/, u32 /*lenB*/) {
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetAppContext(slot, app, &fs));
    KV_TRY(TokCheckRemoteAuth(*auth));
    TokPinInfo info{};
    KV_TRY(TokReadPinInfo(*fs, kUserPinReference, info));
    Confirmation confirmation(slot, UI_OP_UNBLOCK_PIN, app, info.triesLeft);
    KV_TRY(confirmation.Open());
    return KV_E_BAD_DATA;
}

u32 KV_API DrvVerifyDevicePin(u32 slot, const u8* pin, u32 pinLen) {
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetFormattedFsContext(slot, &fs));
    return CosVerifyPin(slot, kDevicePinReference, {pin, pinLen});
}

u32 KV_API DrvChangeDevicePin(u32 slot, const u8* newPin, u32 newLen) {
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetFormattedFsContext(slot, &fs));
    return CosChangePin(slot, kDevicePinReference, {}, {newPin, newLen});
}

u32 KV_API DrvGetPinInfo(u32 slot, u32 app, PinType type, u32* maxTries, u32* triesLeft, u32* isDefault) {
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetAppContext(slot, app, &fs));
    TokPinInfo info{};
    KV_TRY(TokReadPinInfo(*fs, ReferenceOf(type), info));
    if (maxTries) *maxTries = info.maxTries;
    if (triesLeft) *triesLeft = info.triesLeft;
    if (isDefault) *isDefault = (info.state & kPinStateChanged) == 0 ? 1 : 0;
    return 0;
}
