// A MAC handle is an operation that has been started with a session key.
#include "common/output.h"
#include "skf/call.h"
#include "skf/session_key.h"

namespace {

u32 Feed(const SkfMacRecord& mac, const BYTE* data, u32 length) {
    return CallSlotSKeyOperationUpdate(mac.tokenKey.cnt, mac.tokenKey.keyId, data, length, nullptr, nullptr);
}

u32 Finish(const SkfMacRecord& mac, BYTE* out, ULONG* outLen) {
    return CallSlotSKeyOperationFinal(mac.tokenKey.cnt, mac.tokenKey.keyId, out, AsU32(outLen));
}

// A token with several applications keeps a key to the mode for which it was made.
u32 CheckMayMac(const SkfSessionKeyRecord& key) {
    if (key.cipher.mode == SLOT_SKEY_MODE_MAC) return 0;
    u32 cosType = 0;
    KV_TRY(SkfGetCosType(key.slot, cosType));
    return cosType == TOKEN_COS_MULTI_APP ? SAR_NOTSUPPORTYETERR : 0;
}

}  // namespace

ULONG DEVAPI SKF_MacInit(HANDLE hKey, const BLOCKCIPHERPARAM* pMacParam, HANDLE* phMac) {
    if (!pMacParam || !phMac) return SAR_INVALIDPARAMERR;
    SlotSKeyOpParams operation{.encrypt = 1, .mode = SLOT_SKEY_MODE_MAC};
    KV_TRY(SkfSetIv(*pMacParam, operation));
    return SkfCall<SkfSessionKeyRecord>(hKey, [&](const auto& key) -> u32 {
        KV_TRY(CheckMayMac(key));
        operation.algorithm = key.cipher.algorithm;
        KV_TRY(CallSlotSKeyOperationInit(key.tokenKey.cnt, key.tokenKey.keyId, &operation));
        return SkfNewHandle(SkfMacRecord{key, key.cipher.blockLen, key.tokenKey}, phMac);
    });
}

ULONG DEVAPI SKF_Mac(HANDLE hMac, const BYTE* pbData, ULONG ulDataLen, BYTE* pbMacData, ULONG* pulMacLen) {
    if (!pbData || !pulMacLen) return SAR_INVALIDPARAMERR;
    return SkfCall<SkfMacRecord>(hMac, [&](const auto& mac) -> u32 {
        // Nothing is fed unless the MAC can be handed out, so that the call can be repeated.
        if (!pbMacData || *pulMacLen < mac.length) return KvClaimOutput(mac.length, pbMacData, AsU32(pulMacLen));
        KV_TRY(Feed(mac, pbData, ulDataLen));
        return Finish(mac, pbMacData, pulMacLen);
    });
}

ULONG DEVAPI SKF_MacUpdate(HANDLE hMac, const BYTE* pbData, ULONG ulDataLen) {
    if (!pbData) return SAR_INVALIDPARAMERR;
    return SkfCall<SkfMacRecord>(hMac, [&](const auto& mac) { return Feed(mac, pbData, ulDataLen); });
}

ULONG DEVAPI SKF_MacFinal(HANDLE hMac, BYTE* pbMacData, ULONG* pulMacDataLen) {
    if (!pulMacDataLen) return SAR_INVALIDPARAMERR;
    return SkfCall<SkfMacRecord>(hMac, [&](const auto& mac) { return Finish(mac, pbMacData, pulMacDataLen); });
}
