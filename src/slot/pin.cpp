// Verifying, changing and unblocking PINs that the caller gives.
#include "slot/call.h"
#include "slot/fingerprint.h"
#include "slot/pin_cache.h"
#include "slot/pin_digest.h"
#include "slot/pin_rules.h"
#include "token/card/features.h"

namespace {

constexpr u32 kMaxDevicePinLen = 36;

// SlotRemoteAuthInfo.kind
constexpr u32 kRemoteByDefaultPin = 0;
constexpr u32 kRemoteByCode = 1;

// The PINs of the device take the whole handle as the slot.
AppRef OwnerOf(SlotAppHandle handle, PinType type) {
    const bool ofDevice = type == SLOT_PIN_DEVICE || type == SLOT_PIN_DEVICE_CLASS2;
    return ofDevice ? AppRef(handle, SLOT_APP_DEVICE) : AppRef(handle);
}

bool IsDigestType(PinType type) {
    return type == SLOT_PIN_USER_DIGEST || type == SLOT_PIN_ADMIN_DIGEST;
}

bool CanVerify(const TokenContext& token, PinType type) {
    if (type == SLOT_PIN_DEVICE_CLASS2) return IsMultiApp(token);
    return (type >= SLOT_PIN_USER && type <= SLOT_PIN_FINGERPRINT_ADMIN) || IsDigestType(type);
}

bool IsApplicationPin(PinType type) {
    return type == SLOT_PIN_USER || type == SLOT_PIN_ADMIN || type == SLOT_PIN_DEVICE_CLASS2;
}

// A PIN that is typed on the key itself may be left out.
bool IsPinArgument(const u8* pin, u32 len, u32 entryMode) {
    return Given(pin, len) || (entryMode == kPinModeOnKey && len == 0);
}

u32 VerifyPin(const TokenContext& token, u32 app, PinType type, const u8* pin, u32 pinLen) {
    PinDigest digest;
    KV_TRY(digest.Compute(token, type, pin, pinLen));
    if (type == SLOT_PIN_DEVICE) return token.driver.VerifyDevicePin(token.slotId, digest.bytes.data(), digest.len);
    const u32 result = token.driver.VerifyPin(token.slotId, app, digest.type, digest.bytes.data(), digest.len);
    if (digest.type != SLOT_PIN_USER) return result;
    if (result == 0 && pinLen != 0)
        TokStorePinCache(SLOT_PIN_USER_DIGEST, &token, app, digest.bytes.data(), digest.len);
    return ForgetCachedPinsIfWrong(token, app, result);
}

u32 ChangeDevicePin(const TokenContext& token, ByteSpan newPin) {
    PinDigest digest;
    KV_TRY(digest.Compute(token, SLOT_PIN_DEVICE, newPin.data(), Size32(newPin)));
    return token.driver.ChangeDevicePin(token.slotId, digest.bytes.data(), digest.len);
}

u32 ChangePin(const TokenContext& token, u32 app, PinType type, ByteSpan oldPin, ByteSpan newPin) {
    PinDigest from;
    PinDigest to;
    KV_TRY(from.Compute(token, type, oldPin.data(), Size32(oldPin)));
    KV_TRY(to.Compute(token, type, newPin.data(), Size32(newPin)));
    KV_TRY(token.driver.ChangePin(token.slotId, app, to.type, from.bytes.data(), from.len, to.bytes.data(), to.len));
    if (to.type == SLOT_PIN_USER) ForgetCachedPins(token, app);
    return 0;
}

u32 UnblockRemotely(const TokenContext& token, u32 app, const SlotRemoteAuthInfo& auth, bool plain, ByteSpan newPin) {
    const ProfileConfig* config = nullptr;
    KV_TRY(GetConfig(&config));
    if (!Given(auth.first, auth.firstLen)) return SLOT_E_INVALID_PARAM;
    if (auth.kind == kRemoteByCode && newPin.size() <= config->userPinMaxLen) {
        return token.driver.UnblockPinRemote(token.slotId, app, &auth, nullptr, 0, newPin.data(), Size32(newPin));
    }
    if (auth.kind != kRemoteByDefaultPin || !Given(auth.second, auth.secondLen)) return SLOT_E_INVALID_PARAM;

    PinDigest from;
    PinDigest to;
    KV_TRY(from.Compute(token, SLOT_PIN_USER, config->defaultUserPin, config->defaultUserPinLen));
    KV_TRY(to.Compute(token, plain ? SLOT_PIN_USER : SLOT_PIN_USER_DIGEST, newPin.data(), Size32(newPin)));
    return token.driver.UnblockPinRemote(token.slotId, app, &auth, from.bytes.data(), from.len, to.bytes.data(),
                                         to.len);
}

}  // namespace

u32 KV_API SlotVerifyPin(SlotAppHandle app, PinType type, const u8* pin, u32 pinLen) {
    const AppRef ref = OwnerOf(app, type);
    TokenLease token;
    KV_TRY(AcquireInSession(token, ref.slot));
    CosFeatureRecord* features = nullptr;
    KV_TRY(TokGetCosFeatureRecord(ref.slot, &features));
    if (!CanVerify(*token, type)) return SLOT_E_INVALID_PARAM;
    if (const auto hook = SlotHookTable.VerifyPin) return hook(ref.slot, ref.app, type, pin, pinLen);
    if (IsFingerprintType(type)) return VerifyFingerprint(*token, ref.app, type, 1);

    if (IsPinArgument(pin, pinLen, features->verifyPinMode)) return VerifyPin(*token, ref.app, type, pin, pinLen);
    if (pin || pinLen != 0) return SLOT_E_INVALID_PARAM;
    ForgetCachedPins(*token, ref.app);  // no PIN at all logs out
    return 0;
}

u32 KV_API SlotChangePin(SlotAppHandle app, PinType type, const u8* oldPin, u32 oldLen, const u8* newPin, u32 newLen) {
    const AppRef ref = OwnerOf(app, type);
    TokenLease token;
    KV_TRY(AcquireInSession(token, ref.slot));
    CosFeatureRecord* features = nullptr;
    KV_TRY(TokGetCosFeatureRecord(ref.slot, &features));

    if (type == SLOT_PIN_DEVICE) {
        if (oldPin || oldLen != 0 || !Given(newPin, newLen) || newLen > kMaxDevicePinLen) return SLOT_E_INVALID_PARAM;
        return ForgetCachedPinsIfWrong(*token, ref.app, ChangeDevicePin(*token, {newPin, newLen}));
    }
    if (!IsApplicationPin(type) && !IsDigestType(type)) return SLOT_E_INVALID_PARAM;
    const u32 entryMode = features->changePinMode;
    if (!IsPinArgument(oldPin, oldLen, entryMode) || !IsPinArgument(newPin, newLen, entryMode)) {
        return SLOT_E_INVALID_PARAM;
    }
    const bool typedHere = newLen != 0 && (type == SLOT_PIN_USER || type == SLOT_PIN_ADMIN);
    if (typedHere) KV_TRY(CheckNewPin(type, newLen));
    return ForgetCachedPinsIfWrong(*token, ref.app,
                                   ChangePin(*token, ref.app, type, {oldPin, oldLen}, {newPin, newLen}));
}

u32 KV_API SlotUnblockPin(SlotAppHandle app, const u8* soPin, u32 soLen, const u8* newUserPin, u32 newLen) {
    return SlotUnblockPinEx(app, 1, soPin, soLen, newUserPin, newLen);
}

u32 KV_API SlotUnblockPinEx(SlotAppHandle app, u32 plain, const u8* soPin, u32 soLen, const u8* newUserPin,
                            u32 newLen) {
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(AcquireInSession(token, ref.slot));
    if (!Given(soPin, soLen) || !Given(newUserPin, newLen)) return SLOT_E_INVALID_PARAM;
    if (plain) KV_TRY(CheckNewPin(SLOT_PIN_USER, newLen));
    PinDigest admin;
    PinDigest user;
    KV_TRY(admin.Compute(*token, plain ? SLOT_PIN_ADMIN : SLOT_PIN_ADMIN_DIGEST, soPin, soLen));
    KV_TRY(user.Compute(*token, plain ? SLOT_PIN_USER : SLOT_PIN_USER_DIGEST, newUserPin, newLen));
    KV_TRY(token->driver.UnblockPin(ref.slot, ref.app, admin.bytes.data(), admin.len, user.bytes.data(), user.len));
    ForgetCachedPins(*token, ref.app);
    return 0;
}

u32 KV_API SlotUnblockPinRemote(SlotAppHandle app, const SlotRemoteAuthInfo* auth, u32 plain, const u8* newPin,
                                u32 newLen) {
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(AcquireInSession(token, ref.slot));
    if (!auth || !Given(newPin, newLen)) return SLOT_E_INVALID_PARAM;
    if (plain) KV_TRY(CheckNewPin(SLOT_PIN_USER, newLen));
    KV_TRY(UnblockRemotely(*token, ref.app, *auth, plain != 0, {newPin, newLen}));
    ForgetCachedPins(*token, ref.app);
    return 0;
}

u32 KV_API SlotGetRemoteAuthParam(SlotAppHandle app, u32 kind, u8* out, u32* outLen) {
    return SlotGetRemoteAuthParamEx(app, kind, out, 0, outLen);
}

u32 KV_API SlotGetRemoteAuthParamEx(SlotAppHandle app, u32 kind, u8* out, u32 driverArg, u32* outLen) {
    if (!out || !outLen) return SLOT_E_INVALID_PARAM;
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(AcquireInSession(token, ref.slot));
    const bool ofApplication = kind == kRemoteByCode && IsMultiApp(*token);
    if (!ofApplication && app != ref.slot) return SLOT_E_INVALID_PARAM;
    return token->driver.GetRemoteAuthParam(ref.slot, ofApplication ? ref.app : SLOT_APP_DEVICE, kind, out, driverArg,
                                            outLen);
}

u32 KV_API SlotGetPinInfo(SlotAppHandle app, PinType type, u32* maxTries, u32* triesLeft, u32* isDefault) {
    const AppRef ref = OwnerOf(app, type);
    TokenLease token;
    KV_TRY(AcquireInSession(token, ref.slot));
    if (!IsApplicationPin(type) && !IsFingerprintType(type)) return SLOT_E_INVALID_PARAM;
    return token->driver.GetPinInfo(ref.slot, ref.app, type, maxTries, triesLeft, isDefault);
}
