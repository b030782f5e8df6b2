// The bank's rules inside the SKF functions, and the table that holds them. These functions show no dialog: the caller
// presents the PIN.
#include "common/memory.h"
#include "custom/key_usage.h"
#include "skf/blobs.h"
#include "skf/container.h"
#include "skf/hooks.h"
#include "slot/client.h"
#include "slot/hooks.h"

namespace {

u32 KV_API CustGetKeyUsage(SlotId slot, SlotAppHandle /*app*/, SlotCntHandle cnt, u32 /*keySpec*/, u32 algorithm,
                           u32 /*bits*/, u32* usage) {
    return CustChooseKeyUsage(slot, cnt, algorithm == SLOT_KEYGEN_RSA ? kUsageAny : kUsageWithoutDisplay, usage);
}

u32 CustCheckInitialPin(SlotId slot, u32 operation) {
    u32 pinMode = 0;
    u32 checkInitialPin = 1;
    KV_TRY(CallHook(SlotHookTable.GetPinPolicy, slot, operation, &pinMode, &checkInitialPin, nullptr));
    if (checkInitialPin != 1) return 0;
    TokenInfo info{};
    KV_TRY(CallSlotGetTokenInfo(slot, &info));
    return info.flags & TOKEN_FLAG_INITIAL_PIN ? SLOT_PROMPT_INITIAL_PIN : 0;
}

u32 KV_API CustBeforeSign(SlotId slot, SlotAppHandle /*app*/, SlotCntHandle /*cnt*/, u32 /*keySpec*/,
                          KvHashAlgId /*hashAlg*/, SlotHashHandle hash) {
    u32 dataType = 0;
    KV_TRY(CallSlotHashGetDataType(hash, &dataType));
    return CustCheckInitialPin(slot, dataType == SLOT_DATA_TYPE_PLAIN ? SLOT_OP_SIGN_PLAIN : SLOT_OP_SIGN_TRANSACTION);
}

u32 KV_API CustVerifyCachedPin(SlotId /*slot*/, SlotAppHandle app, u32 /*operation*/) {
    return CallSlotCachePinVerifyEx(app);
}

u32 ReadEccCipherBlob(ByteSpan bytes, Bytes& raw) {
    if (bytes.size() < sizeof(ECCCIPHERBLOB)) return SAR_INVALIDPARAMERR;
    const auto& blob = *reinterpret_cast<const ECCCIPHERBLOB*>(bytes.data());
    if (blob.CipherLen > bytes.size() - kEccCipherHeaderSize) return SAR_INVALIDPARAMERR;
    return SkfEccCipherBlobToRaw(blob, raw);
}

u32 KV_API CustGetImportWrapKey(SlotId /*slot*/, SlotAppHandle /*app*/, SlotCntHandle cnt, SlotSKeyInfo* info,
                                const u8* wrapped, u32 wrappedLen, u8** out, u32* outLen) {
    CntKeyInfo pair{};
    KV_TRY(SkfGetKeyPairInfo(cnt, info->wrapKeySpec, pair));
    ByteSpan key(wrapped, wrappedLen);
    Bytes raw;
    if (pair.algorithm != SLOT_CNT_ALG_RSA) {
        KV_TRY(ReadEccCipherBlob(key, raw));
        key = raw;
    }
    void* copy = nullptr;
    KV_TRY(KvBufferAllocCopy(&copy, key.data(), Size32(key)));
    *out = static_cast<u8*>(copy);
    *outLen = Size32(key);
    return 0;
}

}  // namespace

constinit const SkfHooks SkfHookTable = {
    .size = sizeof(SkfHooks),
    .GetKeyUsage = CustGetKeyUsage,
    .BeforeSignData = CustBeforeSign,
    .BeforeSignHash = CustBeforeSign,
    .VerifyCachedPin = CustVerifyCachedPin,
    .GetImportWrapKey = CustGetImportWrapKey,
};
