#include "csp/context_key.h"

#include <algorithm>
#include <tuple>

#include "csp/results.h"
#include "slot/client.h"
#include "slot/token_choice.h"

namespace {

// No key in the slot, as the Slot library says it.
bool IsKeyGone(u32 result) {
    return result == SLOT_E_BAD_SLOT || result == DEV_E_DEVICE_ABSENT;
}

u32 ReadSerial(SlotId slot, CspKeyIdentity& key) {
    TokenInfo info{};
    const u32 result = CallSlotGetTokenInfo(slot, &info);
    if (result != 0) return IsKeyGone(result) ? kScardRemovedCard : result;
    const std::string_view serial = TokenSerial(info);
    key.serialLen = std::min(Size32(serial), Size32(key.serial));
    std::copy_n(serial.begin(), key.serialLen, key.serial.begin());
    return 0;
}

// Where the context was acquired by the container's index alone, as the first one.
u32 ReadContainerName(SlotCntHandle container, char (&name)[SLOT_MAX_CNT_NAME_LEN + 1]) {
    CntInfoRecord info{};
    KV_TRY(CallSlotCntGetInfo(container, &info));
    const std::string_view text(info.name, std::min<size_t>(info.nameLen, SLOT_MAX_CNT_NAME_LEN));
    std::copy(text.begin(), text.end(), name);
    name[text.size()] = '\0';
    return 0;
}

}  // namespace

u32 CspReadAttach(SlotId slot, CspAttachNonce& attach) {
    u32 length = Size32(attach);
    const u32 result = CallSlotGetParamEx(slot, SLOT_PARAM_TYPE_ATTACH_NONCE, attach.data(), &length);
    return IsKeyGone(result) ? kScardRemovedCard : result;
}

u32 CspNoteContextKey(CspContextRecord& context) {
    if (context.slot == 0) return 0;
    KV_TRY(CspReadAttach(context.slot, context.key.attachNonce));
    KV_TRY(ReadSerial(context.slot, context.key));
    return context.container == 0 ? 0 : ReadContainerName(context.container, context.containerName);
}

u32 CspCheckContextKey(CspContextRecord& context) {
    if (context.slot == 0) return 0;
    if (context.keyReplaced) return kScardRemovedCard;
    CspAttachNonce attach{};
    KV_TRY(CspReadAttach(context.slot, attach));
    // Another program may have deleted the container since the last call, and made another at its index.
    if (attach == context.key.attachNonce) {
        return CspCheckSameContainer(context.application, context.containerName, context.container);
    }

    // The key has been attached anew since the last call: put back, or another key in its place.
    CspKeyIdentity now{};
    KV_TRY(ReadSerial(context.slot, now));
    if (now.Serial() != context.key.Serial()) {
        context.keyReplaced = true;
        return kScardRemovedCard;
    }
    if (context.container != 0) {
        SlotCntHandle found = 0;
        const u32 result = CallSlotCntFind(context.application, context.containerName, &found);
        if (result == SLOT_E_CNT_NOT_FOUND) return kNteBadKeyset;
        if (IsKeyGone(result)) return kScardRemovedCard;
        KV_TRY(result);
        context.container = found;
    }
    context.key.attachNonce = attach;
    return 0;
}

u32 CspCheckSameAttach(SlotId slot, const CspAttachNonce& attach) {
    if (slot == 0) return 0;
    CspAttachNonce now{};
    KV_TRY(CspReadAttach(slot, now));
    return now == attach ? 0 : kScardRemovedCard;
}

u32 CspCheckSameContainer(SlotAppHandle app, const char* name, SlotCntHandle container) {
    if (container == 0) return 0;
    SlotCntHandle found = 0;
    const u32 result = CallSlotCntFind(app, name, &found);
    if (result == SLOT_E_CNT_NOT_FOUND || (result == 0 && found != container)) return kNteBadKeyset;
    return IsKeyGone(result) ? kScardRemovedCard : result;
}

u32 CspCheckAfterDialog(const CspContextRecord& caller) {
    KV_TRY(CspCheckSameAttach(caller.slot, caller.key.attachNonce));
    return CspCheckSameContainer(caller.application, caller.containerName, caller.container);
}

u32 CspDialogFailure(u32 dialog, SlotId slot, const CspAttachNonce& attach) {
    // The dialog may have seen the key go before the Slot library did: the list of keys is asked for again. Only then:
    // after any other failure the key may be kept by another thread, which may be waiting for the provider's mutex.
    // A key that left while the dialog was open, so that the call could not take it back, is gone as in every call.
    if (IsKeyGone(dialog)) return kScardRemovedCard;
    if (dialog != SLOT_E_DIALOG_CLOSED) return dialog;
    std::array<SlotId, SLOT_MAX_SLOTS> present{};
    u32 count = Size32(present);
    std::ignore = CallSlotList(SLOT_LIST_PRESENT, present.data(), &count);
    return CspCheckSameAttach(slot, attach) == kScardRemovedCard ? kScardRemovedCard : dialog;
}

u32 CspCheckSamePair(SlotCntHandle container, u32 keySpec, const KvKeyRecord& publicKey) {
    KvKeyRecord now{};
    const u32 result = CallSlotCntReadPubKey2(container, keySpec, &now);
    if (result != 0) return kNteBadKey;
    return std::ranges::equal(BytesOf(now), BytesOf(publicKey)) ? 0 : kNteBadKey;
}

bool CspIsCurrentAttach(SlotId slot, const CspAttachNonce& attach) {
    return CspCheckSameAttach(slot, attach) == 0;
}
