/*
 * Has the card erase itself and rebuild its file system, then brings the slot's context back in
 * line with it. DrvInitToken opens the confirmation before it marks the image as not loaded, so a
 * confirmation that cannot be opened leaves the context as it was. EraseToken then sends the
 * command and sees the user's answer through, and RereadToken refreshes the capabilities and
 * files. The remote entry points change nothing in the image.
 */
#include "token/driver/initialisation.h"

#include "common/endian.h"
#include "token/card/hooks.h"
#include "token/card/sign_commands.h"
#include "token/confirmation.h"
#include "token/fs/fs_context.h"

static_assert(sizeof(SlotInitInfo) == 388 && offsetof(SlotInitInfo, text2) == 72 &&
              offsetof(SlotInitInfo, cachePin) == 144 && offsetof(SlotInitInfo, extraLen) == 164);
// Checked only where pointers take 4 bytes; with 8-byte pointers the first operand is already
// true.
static_assert(sizeof(void*) != 4 || sizeof(SlotRemoteAuthInfo) == 24);

namespace {

constexpr u32 kMaxInitAnswer = 1024;

// ProfileConfig::remoteKeyType
constexpr u32 kRemoteKeyRsa = 1;
constexpr u32 kRemoteKeySm2 = 2;

// SLOT_E_INIT_FAILED is kept for an erasure that worked with a PIN change that did not. An answer
// of 2 bytes or fewer counts as success; one of 4 bytes has its status read big-endian from bytes
// 2 and 3.
u32 EraseToken(Confirmation& confirmation, u32 slot, const SlotInitInfo* info) {
    Bytes answer(kMaxInitAnswer);
    u32 length = Size32(answer);
    const u32 sent = CallHook(CosHookTable.InitTokenPin, slot, info, answer.data(), &length);
    // Set before Finish, so that the wait for the user already runs under the changed operation.
    if (sent == CardStatus(Sw::ConfirmErase)) confirmation.SetOperation(UI_OP_RELEASE_KEYS);
    KV_TRY(confirmation.Finish(sent, {Sw::ConfirmErase, Sw::ConfirmInit}, answer.data(), &length));
    // A longer answer ends in the status of the PIN change that followed the erasure.
    const bool pinFailed = length > sizeof(u16) && LoadBe<u16>(&answer[length - sizeof(u16)]) != kSwSuccess;
    return pinFailed ? SLOT_E_INIT_FAILED : 0;
}

u32 RereadToken(TokenFsContext& fs) {
    fs.image->pinCache = {};
    CosForgetCaps(fs.slotId);
    CosCapsCache* caps = nullptr;
    KV_TRY(CosGetCaps(fs.slotId, &caps));
    fs.capsCopy = caps->fs;
    // capsCopy was filled above, so it keeps its values when the capabilities are dropped a second
    // time.
    if (fs.identity.cosVersion >= kCosVersion205) CosForgetCaps(fs.slotId);
    return TokReloadFs(fs);
}

}  // namespace

u32 KV_API DrvInitToken(u32 slot, const SlotInitInfo* info) {
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetFsContext(slot, &fs));
    Confirmation confirmation(slot, UI_OP_INIT_TOKEN);
    KV_TRY(confirmation.Open());
    // From here on the key may erase itself, even if its answer is lost or this process dies.
    fs->image->loaded = 0;
    const u32 result = EraseToken(confirmation, slot, info);
    confirmation.Close();

    if (result == SLOT_E_INIT_FAILED) {
        // It certainly has, and no caller will announce a failed initialisation.
        TokBumpChangeCounters(*fs, SLOT_EVENT_INITIALISED);
        // The result is ignored: the caller gets SLOT_E_INIT_FAILED either way.
        RereadToken(*fs);
    }
    // After any other failure the image stays marked as not loaded.
    return result != 0 ? result : RereadToken(*fs);
}

u32 KV_API DrvGetRemoteAuthParam(u32 slot, u32 /*app*/, u32 /*kind*/, u8* /*out*/, u32 /*arg*/, u32* /*outLen*/) {
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetFsContext(slot, &fs));
    return KV_E_BAD_DATA;
}

u32 KV_API DrvInitTokenRemote(u32 slot, const SlotRemoteAuthInfo* auth, const SlotInitInfo* /*info*/, u32 /*a*/,
                              u32 /*b*/) {
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetFsContext(slot, &fs));
    Confirmation confirmation(slot, UI_OP_INIT_TOKEN);
    KV_TRY(confirmation.Open());
    KV_TRY(TokCheckRemoteAuth(*auth));
    return KV_E_BAD_DATA;
}

u32 TokCheckRemoteAuth(const SlotRemoteAuthInfo& auth) {
    const ProfileConfig* config = nullptr;
    KV_TRY(GetConfig(&config));
    const u32 keyType = config->remoteKeyType;
    // The code found below is thrown away; what counts is whether the hash has one for this key
    // type.
    if ((keyType != kRemoteKeyRsa && keyType != kRemoteKeySm2) || auth.kind != 0) return SLOT_E_INVALID_PARAM;
    u8 code = 0;
    return CosHashCode(auth.hashAlg, keyType == kRemoteKeyRsa ? SLOT_CNT_ALG_RSA : SLOT_CNT_ALG_ECC, &code);
}
