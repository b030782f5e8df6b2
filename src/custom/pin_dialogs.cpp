/*
 * Asks for PINs in a dialog and passes them to the token. Each entry point first takes a lease on
 * the slot's token, reads what the dialog shows, and lets the key go only while the dialog runs. A
 * PIN to verify then goes to SlotVerifyPin as typed; for a change, the driver turns the old and
 * the new PIN into digests, and its ChangePin gets those.
 */
#include "custom/pin_dialogs.h"

#include "common/secret.h"
#include "slot/functions.h"
#include "slot/handles.h"
#include "slot/ui_info.h"
#include "token/context.h"
#include "ui/requests.h"

namespace {

struct PinDigest {
    PinType type;
    u8 bytes[SLOT_MAX_PIN_LEN];
    u32 length;
};

const u8* PinBytes(const UIPinAnswer& pin) {
    return reinterpret_cast<const u8*>(pin.text);
}

// The typed PIN is not needed after this, and is wiped.
u32 Digest(const TokenContext& token, PinType type, UIPinAnswer& pin, PinDigest& digest) {
    // Set up before the driver is called, so the PIN is wiped when the digest fails as well.
    const ScopeExit wipe([&pin] { KvSecureZero(&pin, sizeof(pin)); });
    digest.type = type;
    // The room on the way in, the digest's length on the way out.
    digest.length = sizeof(digest.bytes);
    return token.driver.PinDigest(token.slotId, &digest.type, PinBytes(pin), pin.length, digest.bytes, &digest.length);
}

u32 CustChangePinOnToken(AppRef app, PinType type, UIPinAnswer& oldPin, UIPinAnswer& newPin) {
    // CustUiChangePin still holds its own lease on this slot, so Acquire must work when nested.
    TokenLease token;
    KV_TRY(token.Acquire(app.slot));
    Secret<PinDigest> from;
    Secret<PinDigest> to;
    KV_TRY(Digest(*token, type, oldPin, from));
    KV_TRY(Digest(*token, type, newPin, to));
    // Takes the type from the digest, not from the parameter, because PinDigest gets a pointer to
    // it and may change it.
    return token->driver.ChangePin(app.slot, app.app, from.type, from.bytes, from.length, to.bytes, to.length);
}

}  // namespace

// Each keeps the key from before its dialog to its end, so that the PIN goes to the key that the dialog was for.
u32 KV_API CustUiVerifyPin(SlotAppHandle handle, PinType type, u32 uiMode) {
    const AppRef app(handle);
    TokenLease token;
    KV_TRY(token.Acquire(app.slot));
    UiInfoRecord info{};
    KV_TRY(TokGetUiInfo(app.slot, app.app, UI_KIND_GET_PIN, &info));
    Secret<UIPinAnswer> pin;
    // A cancelled or failed dialog returns here, before anything is sent to the key, so it costs
    // no PIN attempt.
    KV_TRY(TokAwayFromKey([&] { return UiRequestGetPin(type, &info, uiMode == SLOT_UI_BY_POLICY_VERIFY, &pin); }));
    return SlotVerifyPin(handle, type, PinBytes(pin), pin.length);
}

u32 KV_API CustUiChangePin(SlotAppHandle handle, PinType type) {
    const AppRef app(handle);
    TokenLease token;
    KV_TRY(token.Acquire(app.slot));
    UiInfoRecord info{};
    KV_TRY(TokGetUiInfo(app.slot, app.app, UI_KIND_CHANGE_PIN, &info));
    Secret<UIPinAnswer> oldPin;
    Secret<UIPinAnswer> newPin;
    KV_TRY(TokAwayFromKey([&] { return UiRequestChangePin(&info, type, &oldPin, &newPin); }));
    return CustChangePinOnToken(app, type, oldPin, newPin);
}
