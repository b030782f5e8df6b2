// The bank's steps inside the CryptoAPI provider: which PIN each operation needs, and how key pairs are imported.
#include "config/profile_config.h"
#include "csp/algorithms.h"
#include "csp/context_key.h"
#include "csp/envelope_blob.h"
#include "csp/hooks.h"
#include "csp/key_pair_import.h"
#include "csp/results.h"
#include "custom/key_usage.h"
#include "custom/pin_policy.h"
#include "slot/client.h"

namespace {

// Both values start at 0, so a policy that CustGetPinPolicy cannot decide comes out as no check.
// `checks` is written only on success.
u32 ChecksInitialPin(SlotId slot, u32 operation, bool& checks) {
    u32 pinMode = 0;
    u32 checkInitialPin = 0;
    KV_TRY(CustGetPinPolicy(slot, operation, &pinMode, &checkInitialPin, nullptr));
    checks = checkInitialPin == 1;
    return 0;
}

// Gives a SLOT_ANSWER_* or an error.
u32 CustPromptPinChange(SlotId slot) {
    const SlotPromptRecord prompt{sizeof(prompt), SLOT_PROMPT_KIND_TOKEN, slot, SLOT_PROMPT_INITIAL_PIN};
    return CallSlotUiPrompt(&prompt);
}

// On a multi-application token the answer is asked for the one application; on a
// single-application token it is a flag of the whole token. With any other type `initial` is 0 and
// no change is demanded.
u32 HasInitialPin(SlotId slot, SlotAppHandle app, u32& initial) {
    TokenInfo info{};
    KV_TRY(CallSlotGetTokenInfo(slot, &info));
    if (info.cosType == TOKEN_COS_MULTI_APP) return CallSlotGetPinInfo(app, SLOT_PIN_USER, nullptr, nullptr, &initial);
    initial = info.cosType == TOKEN_COS_SINGLE_APP && (info.flags & TOKEN_FLAG_INITIAL_PIN) != 0;
    return 0;
}

// Each dialog lets the key go, and another key may come into the port meanwhile: the steps after it are only for the
// key of `attach`.
u32 CustForceInitialPinChange(SlotId slot, SlotAppHandle app, const CspAttachNonce& attach) {
    u32 initial = 0;
    KV_TRY(HasInitialPin(slot, app, initial));
    if (initial == 0) return 0;
    const u32 answer = CustPromptPinChange(slot);
    // Comes before the answer is looked at, so a key that was exchanged during the dialog is
    // reported even when the user also cancelled.
    KV_TRY(CspCheckSameAttach(slot, attach));
    if (answer == SLOT_ANSWER_SWITCH_TO_PIN || answer == SLOT_ANSWER_CANCEL) return kScardCancelledByUser;
    if (answer != SLOT_ANSWER_OK) return answer;
    // The caller learns only of success, cancellation or failure; the reason for a failed change
    // is folded into kNteFail.
    switch (CallSlotUiChangePin(app)) {
        case 0: return 0;
        case SLOT_E_CANCELLED: return kScardCancelledByUser;
        default: return kNteFail;
    }
}

// The same before a signature, whose callers expect the Slot API's codes.
u32 CustPromptInitialPinChange(SlotId slot, const CspAttachNonce& attach) {
    // Unlike CustForceInitialPinChange, this goes by the token's flag for every type of token, and
    // passes on the result of the change dialog as it is.
    TokenInfo info{};
    KV_TRY(CallSlotGetTokenInfo(slot, &info));
    if (!(info.flags & TOKEN_FLAG_INITIAL_PIN)) return 0;
    const u32 answer = CustPromptPinChange(slot);
    KV_TRY(CspCheckSameAttach(slot, attach));
    if (answer == SLOT_ANSWER_OK) return CallSlotUiChangePin(slot);
    // Switching to the PIN instead of changing it counts as a cancellation; other answers are
    // returned unchanged.
    return Renamed(answer, SLOT_ANSWER_SWITCH_TO_PIN, SLOT_E_CANCELLED);
}

u32 VerifyPinByPolicy(SlotAppHandle app, u32 operation) {
    const SlotUiVerifyParams params{SLOT_UI_BY_POLICY, operation};
    return CallSlotUiVerifyPin(app, &params);
}

// The initial PIN is dealt with first, then the PIN itself is verified by the operation's policy.
// An error or a cancelled change ends it before the PIN is asked for.
u32 CustVerifyPinForOperation(u32 operation, SlotId slot, SlotAppHandle app) {
    bool checks = false;
    KV_TRY(ChecksInitialPin(slot, operation, checks));
    if (checks) {
        CspAttachNonce attach{};
        // Read before the first dialog: it stands for the key that was there when the operation
        // began, and later checks compare with it.
        KV_TRY(CspReadAttach(slot, attach));
        KV_TRY(CustForceInitialPinChange(slot, app, attach));
        // The change of PIN is a dialog too and lets the key go once more, so the check made after
        // the prompt is not enough.
        KV_TRY(CspCheckSameAttach(slot, attach));
    }
    return VerifyPinByPolicy(app, operation);
}

u32 CustVerifyPinForSign(SlotId slot, u32 operation, u32 hashAlgId) {
    bool checks = false;
    KV_TRY(ChecksInitialPin(slot, operation, checks));
    // Nobody logs in to a web site with the initial PIN, whatever the policy.
    if (checks || hashAlgId == kAlgSsl3ShaMd5) {
        CspAttachNonce attach{};
        KV_TRY(CspReadAttach(slot, attach));
        KV_TRY(CustPromptInitialPinChange(slot, attach));
        KV_TRY(CspCheckSameAttach(slot, attach));
    }
    return VerifyPinByPolicy(slot, operation);
}

u32 KV_API CustBeforeNewKeySet(SlotId slot, SlotAppHandle app, const char* /*name*/) {
    return CustVerifyPinForOperation(SLOT_OP_CREATE_KEY_SET, slot, app);
}

// The PIN comes first, since the container should be looked at only for an operation that may go
// on. `usage` is written only on success.
u32 KV_API CustBeforeGenKey(SlotId slot, SlotAppHandle app, SlotCntHandle cnt, u32 /*keySpec*/, u32 keyType,
                            u32 /*bits*/, u32* usage) {
    KV_TRY(CustVerifyPinForOperation(SLOT_OP_GENERATE_KEY, slot, app));
    TokenInfo info{};
    KV_TRY(CallSlotGetTokenInfo(slot, &info));
    // An RSA pair may sign with or without display by default; a pair of another type is bound to
    // the display.
    const u32 usual = keyType == KV_KEY_RSA ? kUsageAny : kUsageWithDisplay;
    // Only here can the container's name override the default; a multi-application token gets the
    // default without a look at the name.
    if (info.cosType != TOKEN_COS_MULTI_APP) return CustChooseKeyUsage(slot, cnt, usual, usage);
    *usage = usual;
    return 0;
}

u32 KV_API CustBeforeImportKey(SlotId slot, SlotAppHandle app, u32 /*isPrivateBlob*/, SlotCntHandle /*cnt*/) {
    return CustVerifyPinForOperation(SLOT_OP_IMPORT_KEY, slot, app);
}

u32 KV_API CustBeforeDeleteKeySet(SlotId slot, SlotAppHandle app, SlotCntHandle /*cnt*/, u32 /*what*/) {
    return CustVerifyPinForOperation(SLOT_OP_DELETE_KEY_SET, slot, app);
}

// Verification reports a cancelled dialog with the Slot API's code, which becomes the smart card
// code here. A cancelled change of the initial PIN already has that code and passes through.
u32 KV_API CustBeforeDecrypt(SlotId slot, SlotAppHandle app, SlotCntHandle /*cnt*/, u32 /*keySpec*/) {
    return Renamed(CustVerifyPinForOperation(SLOT_OP_DECRYPT, slot, app), SLOT_E_CANCELLED, kScardCancelledByUser);
}

u32 KV_API CustBeforeSignHash(SlotId slot, SlotAppHandle /*app*/, SlotCntHandle /*cnt*/, u32 /*keySpec*/, u32 hashAlgId,
                              SlotHashHandle hash) {
    u32 dataType = 0;
    KV_TRY(CallSlotHashGetDataType(hash, &dataType));
    // Everything that is not marked as plain data falls under the transaction policy, an
    // unforeseen data type included.
    const u32 operation = dataType == SLOT_DATA_TYPE_PLAIN ? SLOT_OP_SIGN_PLAIN : SLOT_OP_SIGN_TRANSACTION;
    return CustVerifyPinForSign(slot, operation, hashAlgId);
}

// The envelope is opened with the container's signature pair and its content stored as the
// exchange pair. publicKey starts zeroed, so a key type still 0 after parsing means that there is
// no public key to hand over.
u32 ImportSm2Envelope(SlotCntHandle cnt, ByteSpan blob) {
    SlotEnvelopeRecord envelope{};
    KvKeyRecord publicKey{};
    KV_TRY(CspParseSm2EnvelopeBlob(blob, envelope, publicKey));
    return CallSlotCntEnvImportAsymKey2(cnt, SLOT_KEYSPEC_EXCHANGE, SLOT_KEYSPEC_SIGNATURE, &envelope,
                                        publicKey.keyType != 0 ? &publicKey : nullptr);
}

// The key always becomes the exchange pair.
u32 KV_API CustImportKeyPair(const CspContextRecord* context, ByteSpan blob, u32 /*keySpec*/, const KvKeyRecord* key) {
    TokenInfo info{};
    KV_TRY(CallSlotGetTokenInfo(context->slot, &info));
    // On a multi-application token the blob is parsed as an SM2 envelope whatever `key` says; only
    // a single-application token distinguishes RSA from SM2.
    if (info.cosType == TOKEN_COS_MULTI_APP) return ImportSm2Envelope(context->container, blob);
    if (info.cosType != TOKEN_COS_SINGLE_APP) return SLOT_E_INVALID_PARAM;
    if (key->keyType == KV_KEY_RSA) return CspImportUnderTemporaryKey(*context, *key, SLOT_KEYSPEC_EXCHANGE);
    return CspImportCallersEnvelope(*context, blob, Opener::ExchangePairIfAny);
}

u32 KV_API CustCreateContainer(SlotAppHandle app, const char* name, SlotCntHandle* cnt) {
    SlotCntHandle existing = 0;
    // A find that succeeds means that the name is taken. Any failure to find it leads to the
    // creation, whose own result then tells the caller what is wrong.
    return CallSlotCntFind(app, name, &existing) == 0 ? kNteExists : CallSlotCntCreate(app, name, cnt);
}

}  // namespace

constinit const CspHooks CspHookTable = {
    .size = sizeof(CspHooks),
    .BeforeNewKeySet = CustBeforeNewKeySet,
    .BeforeGenKey = CustBeforeGenKey,
    .BeforeImportKey = CustBeforeImportKey,
    .BeforeDeleteKeySet = CustBeforeDeleteKeySet,
    .BeforeDecrypt = CustBeforeDecrypt,
    .BeforeSignHash = CustBeforeSignHash,
    .ImportKeyPair = CustImportKeyPair,
    .CreateContainer = CustCreateContainer,
};
