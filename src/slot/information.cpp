// Who a token is, and its label.
#include <algorithm>

#include "common/output.h"
#include "slot/call.h"
#include "token/card/features.h"

namespace {

constexpr u32 kMaxNewMediaIdLen = 32;

template <size_t Size>
void CopyFlags(const CosFlagGroup& flags, u32 (&out)[Size]) {
    std::ranges::fill(out, 0);
    std::ranges::copy(flags, out);
}

}  // namespace

u32 KV_API SlotGetTokenInfo(SlotId slot, TokenInfo* info) {
    TokenLease token;
    KV_TRY(token.Acquire(slot));
    if (!info) return SLOT_E_INVALID_PARAM;
    return token->driver.GetTokenInfo(slot, info);
}

u32 KV_API SlotChangeLabel(SlotId slot, const char* label) {
    TokenLease token;
    KV_TRY(token.Acquire(slot));
    const ProfileConfig* config = nullptr;
    KV_TRY(GetConfig(&config));
    const u32 len = BoundedLength(label, config->labelMaxLen);
    if (!label || len < config->labelMinLen || len > config->labelMaxLen) return SLOT_E_INVALID_PARAM;
    KV_TRY(token->driver.ChangeLabel(slot, label, len));
    token->driver.NotifyChange(slot, SLOT_EVENT_CHANGED);
    return 0;
}

u32 KV_API SlotGetCfcaId(SlotId slot, u8* out, u32* len) {
    TokenLease token;
    KV_TRY(token.Acquire(slot));
    const TokenIdentity& identity = token->identity;
    if (identity.mediaIdLen == 0) return SLOT_E_NOT_SUPPORTED;
    return KvGetBytesOut(identity.mediaId, identity.mediaIdLen, out, len);
}

u32 KV_API SlotGetChipSn(SlotId slot, u8* out, u32* len) {
    TokenLease token;
    KV_TRY(token.Acquire(slot));
    return KvGetBytesOut(token->identity.chipSerial, token->identity.chipSerialLen, out, len);
}

u32 KV_API SlotGetMediaId(SlotId slot, u8* out, u32* len) {
    TokenLease token;
    KV_TRY(token.Acquire(slot));
    if (!len) return SLOT_E_INVALID_PARAM;
    std::array<u8, sizeof(TokenIdentity::mediaId)> id{};
    u32 idLen = Size32(id);
    KV_TRY(token->driver.GetMediaId(slot, id.data(), &idLen));
    return KvGetBytesOut(id.data(), idLen, out, len);
}

u32 KV_API SlotChangeMediaId(SlotId slot, const u8* id, u32 len) {
    TokenLease token;
    KV_TRY(token.Acquire(slot));
    if (!id || len > kMaxNewMediaIdLen) return SLOT_E_INVALID_PARAM;
    return token->driver.ChangeMediaId(slot, id, len);
}

u32 KV_API SlotGetCosFeatures(SlotId slot, SlotCosFeatures* out) {
    TokenLease token;
    KV_TRY(token.Acquire(slot));
    if (!out) return SLOT_E_INVALID_PARAM;
    CosFeatureRecord* features = nullptr;
    KV_TRY(TokGetCosFeatureRecord(slot, &features));
    CopyFlags(features->flagsA, out->flagsA);
    CopyFlags(features->flagsB, out->flagsB);
    CopyFlags(features->flagsD, out->flagsD);
    std::ranges::copy(features->bytes15, out->bytes15);
    std::ranges::copy(features->bytes24, out->bytes24);
    std::ranges::fill(out->reserved, u8{0});
    if (out->version >= 1) {
        CopyFlags(features->flagsC, out->flagsC);
        out->byte32 = features->byte32;
    }
    return 0;
}

u32 KV_API SlotGetIdViaHandle(u32 handle, u32 mode, u32 what, u32* out) {
    const CntRef ref(handle);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    if (!out || (mode != SLOT_HANDLE_APP && mode != SLOT_HANDLE_CNT)) return KV_E_INVALID_PARAM;
    if (what == SLOT_ID_OF_SLOT) {
        *out = ref.slot;
        return 0;
    }
    if (what == SLOT_ID_OF_APP) return CallHook(token->driver.GetAppId, ref.slot, ref.app, out);
    if (what != SLOT_ID_OF_CONTAINER || mode != SLOT_HANDLE_CNT) return KV_E_INVALID_PARAM;
    return CallHook(token->driver.GetContainerId, ref.slot, ref.app, ref.index, out);
}
