// SM2 key agreement (GM/T 0003.3) with a container's exchange pair.
#include "skf/blobs.h"
#include "skf/call.h"
#include "skf/hooks.h"
#include "skf/session_key.h"

namespace {

constexpr u32 kMaxIdLen = 32;

bool IsId(const BYTE* id, u32 length) {
    return id && length != 0 && length <= kMaxIdLen;
}

struct PeerKeys {
    KvKeyRecord fixed;
    KvKeyRecord temporary;

    u32 Read(const ECCPUBLICKEYBLOB& fixedBlob, const ECCPUBLICKEYBLOB& temporaryBlob) {
        KV_TRY(SkfPublicBlobToKeyRecord(fixedBlob, fixed));
        return SkfPublicBlobToKeyRecord(temporaryBlob, temporary);
    }
};

}  // namespace

ULONG DEVAPI SKF_GenerateAgreementDataWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                              ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, const BYTE* pbID, ULONG ulIDLen,
                                              HANDLE* phAgreementHandle) {
    if (!pTempECCPubKeyBlob || !IsId(pbID, ulIDLen) || !phAgreementHandle) return SAR_INVALIDPARAMERR;
    return SkfCall<SkfContainerRecord>(hContainer, [&](const auto& container) -> u32 {
        SkfAgreementRecord record{container, container.app};
        KV_TRY(SkfSplitSgdCipherId(ulAlgId, record.cipher));
        KV_TRY(SkfVerifyCachedPin(container.slot, container.app, SLOT_OP_DECRYPT));
        KvKeyRecord temporary{};
        KV_TRY(CallSlotSm2KeyAgreeGenData(container.cnt, SLOT_KEYSPEC_EXCHANGE, record.cipher.algorithm,
                                          record.cipher.mode, pbID, ulIDLen, &temporary, &record.agreement));
        KV_TRY(SkfKeyRecordToPublicBlob(temporary, *pTempECCPubKeyBlob));
        return SkfNewHandle(record, phAgreementHandle);
    });
}

ULONG DEVAPI SKF_GenerateAgreementDataAndKeyWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                                    const ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob,
                                                    const ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob,
                                                    ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, const BYTE* pbID,
                                                    ULONG ulIDLen, const BYTE* pbSponsorID, ULONG ulSponsorIDLen,
                                                    HANDLE* phKeyHandle) {
    if (!SkfIsSm2Key(pSponsorECCPubKeyBlob) || !SkfIsSm2Key(pSponsorTempECCPubKeyBlob) || !pTempECCPubKeyBlob ||
        !IsId(pbID, ulIDLen) || !IsId(pbSponsorID, ulSponsorIDLen) || !phKeyHandle) {
        return SAR_INVALIDPARAMERR;
    }
    SkfCipher cipher{};
    KV_TRY(SkfSplitSgdCipherId(ulAlgId, cipher));
    return SkfCall<SkfContainerRecord>(hContainer, [&](const auto& container) -> u32 {
        PeerKeys sponsor{};
        KV_TRY(sponsor.Read(*pSponsorECCPubKeyBlob, *pSponsorTempECCPubKeyBlob));
        KV_TRY(SkfVerifyCachedPin(container.slot, container.app, SLOT_OP_DECRYPT));
        SkfSessionKeyRecord key{container, cipher};
        KvKeyRecord temporary{};
        KV_TRY(CallSlotSm2KeyAgreeGenDataAndKey(container.cnt, SLOT_KEYSPEC_EXCHANGE, cipher.algorithm, cipher.mode,
                                                pbSponsorID, ulSponsorIDLen, pbID, ulIDLen, &sponsor.fixed,
                                                &sponsor.temporary, &temporary, 0, &key.tokenKey));
        KV_TRY(SkfNewSessionKeyHandle(key, phKeyHandle));
        return SkfKeyRecordToPublicBlob(temporary, *pTempECCPubKeyBlob);
    });
}

ULONG DEVAPI SKF_GenerateKeyWithECC(HANDLE hAgreementHandle, const ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                                    const ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, const BYTE* pbID, ULONG ulIDLen,
                                    HANDLE* phKeyHandle) {
    if (!pECCPubKeyBlob || !pTempECCPubKeyBlob || !IsId(pbID, ulIDLen) || !phKeyHandle) return SAR_INVALIDPARAMERR;
    return SkfCall<SkfAgreementRecord>(hAgreementHandle, [&](const auto& record) -> u32 {
        PeerKeys responder{};
        KV_TRY(responder.Read(*pECCPubKeyBlob, *pTempECCPubKeyBlob));
        KV_TRY(SkfVerifyCachedPin(record.slot, record.app, SLOT_OP_DECRYPT));
        SkfSessionKeyRecord key{record, record.cipher};
        // The key belongs to the container, and outlives the agreement.
        key.owners[static_cast<size_t>(SkfHandleTag::Agreement)] = 0;
        KV_TRY(CallSlotSm2KeyAgreeGenKey(record.agreement.cnt, record.agreement.keyId, pbID, ulIDLen, &responder.fixed,
                                         &responder.temporary, &key.tokenKey));
        return SkfNewSessionKeyHandle(key, phKeyHandle);
    });
}
