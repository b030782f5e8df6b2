// Generating a container's signing pair, and reading its public keys.
#include <algorithm>

#include "skf/blobs.h"
#include "skf/call.h"
#include "skf/container.h"
#include "skf/hooks.h"

namespace {

constexpr u32 kSm2Ids[] = {SGD_SM2, SGD_SM2_1, SGD_SM2_2, SGD_SM2_3};

template <class Blob>
u32 ReadPublicKey(SlotCntHandle cnt, u32 keySpec, Blob& blob) {
    KvKeyRecord key{};
    KV_TRY(CallSlotCntReadPubKey2(cnt, keySpec, &key));
    return SkfKeyRecordToPublicBlob(key, blob);
}

template <class Blob>
u32 GenerateSigningPair(const SkfContainerRecord& container, u32 algorithm, u32 bits, Blob& blob) {
    u32 usage = 0;
    KV_TRY(CallHook(SkfHookTable.GetKeyUsage, container.slot, container.app, container.cnt, SLOT_KEYSPEC_SIGNATURE,
                    algorithm, bits, &usage));
    KV_TRY(SkfVerifyCachedPin(container.slot, container.app, SLOT_OP_GENERATE_KEY));
    KV_TRY(CallSlotCntGenKey(container.cnt, SLOT_KEYSPEC_SIGNATURE, algorithm, bits, usage));
    return ReadPublicKey(container.cnt, SLOT_KEYSPEC_SIGNATURE, blob);
}

template <class Blob>
u32 ExportPublicKey(SlotCntHandle cnt, u32 keySpec, BYTE* out, ULONG& outLen) {
    const bool fits = outLen >= sizeof(Blob);
    outLen = sizeof(Blob);
    if (!out) return 0;
    if (!fits) return SAR_BUFFER_TOO_SMALL;
    return ReadPublicKey(cnt, keySpec, *reinterpret_cast<Blob*>(out));
}

}  // namespace

ULONG DEVAPI SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob) {
    return SkfCall<SkfContainerRecord>(hContainer, [&](const auto& container) -> u32 {
        if (!SkfIsRsaSize(ulBitsLen) || !pBlob) return SAR_INVALIDPARAMERR;
        return GenerateSigningPair(container, SLOT_KEYGEN_RSA, ulBitsLen, *pBlob);
    });
}

ULONG DEVAPI SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob) {
    return SkfCall<SkfContainerRecord>(hContainer, [&](const auto& container) -> u32 {
        if (std::ranges::count(kSm2Ids, ulAlgId) == 0 || !pBlob) return SAR_INVALIDPARAMERR;
        return GenerateSigningPair(container, SLOT_KEYGEN_ECC, kSm2Bits, *pBlob);
    });
}

ULONG DEVAPI SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob, ULONG* pulBlobLen) {
    if (!pulBlobLen) return SAR_INVALIDPARAMERR;
    return SkfCall<SkfContainerRecord>(hContainer, [&](const auto& container) -> u32 {
        const u32 keySpec = SkfKeySpec(bSignFlag == TRUE);
        CntKeyInfo pair{};
        KV_TRY(SkfGetKeyPairInfo(container.cnt, keySpec, pair));
        if (!(pair.parts & SLOT_PART_PUBLIC)) return SAR_KEYNOTFOUNTERR;
        return pair.algorithm == SLOT_CNT_ALG_ECC
                   ? ExportPublicKey<ECCPUBLICKEYBLOB>(container.cnt, keySpec, pbBlob, *pulBlobLen)
                   : ExportPublicKey<RSAPUBLICKEYBLOB>(container.cnt, keySpec, pbBlob, *pulBlobLen);
    });
}
