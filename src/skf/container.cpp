/*
 * Manages the containers of an application and the certificates stored beside their key pairs. A
 * container is found or created by name under its application, and its handle keeps both the name
 * and the token's id, which lets the frame of later calls notice that another container has taken
 * its place. Creating and deleting first go through the cached PIN. Certificate calls choose one
 * of the two key pairs by the caller's signing flag, and importing depends on the kind of token.
 */
#include "skf/container.h"

#include "skf/call.h"
#include "skf/close.h"
#include "skf/hooks.h"

namespace {

// The first pair that has a key decides, with the signature pair looked at first. If that pair is
// RSA and the exchange pair is not, the answer is RSA.
u32 ContainerType(const CntInfoRecord& info) {
    for (const CntKeyInfo& pair : {info.signature, info.exchange}) {
        // A pair without a public or private part does not count, so a container that holds no
        // more than a certificate is reported as empty.
        if (!(pair.parts & (SLOT_PART_PUBLIC | SLOT_PART_PRIVATE))) continue;
        return pair.algorithm == SLOT_CNT_ALG_RSA ? SKF_CONTAINER_RSA : SKF_CONTAINER_ECC;
    }
    return SKF_CONTAINER_EMPTY;
}

// Empty when there is none, or it cannot be read.
Bytes ReadCertificate(SlotCntHandle cnt, u32 keySpec) {
    u32 length = 0;
    // The first call, without a buffer, gets the length for the second.
    if (CallSlotCntReadCert(cnt, keySpec, nullptr, &length) != 0) return {};
    Bytes cert(length);
    return CallSlotCntReadCert(cnt, keySpec, cert.data(), &length) == 0 ? cert : Bytes();
}

// The token takes a certificate only into an empty place. When it refuses the new one the old one goes back: a
// container without a certificate may be deleted, with its keys, to make room for another.
u32 ReplaceCertificate(SlotCntHandle cnt, u32 keySpec, ByteSpan cert) {
    // Has to be read before the delete, after which there would be nothing to put back.
    const Bytes old = ReadCertificate(cnt, keySpec);
    KV_TRY(CallSlotCntDelete(cnt, SLOT_DELETE_CERT | keySpec));
    const u32 result = CallSlotCntWriteCert(cnt, keySpec, cert.data(), Size32(cert));
    // The result of putting the old one back is not looked at: the caller is told why the new
    // certificate was refused.
    if (result != 0 && !old.empty()) CallSlotCntWriteCert(cnt, keySpec, old.data(), Size32(old));
    return result;
}

}  // namespace

u32 SkfGetKeyPairInfo(SlotCntHandle cnt, u32 keySpec, CntKeyInfo& pair) {
    CntInfoRecord info{};
    KV_TRY(CallSlotCntGetInfo(cnt, &info));
    // Any keySpec other than the signature one selects the exchange pair.
    pair = keySpec == SLOT_KEYSPEC_SIGNATURE ? info.signature : info.exchange;
    return 0;
}

ULONG DEVAPI SKF_CreateContainer(HAPPLICATION hApplication, LPCSTR szContainerName, HCONTAINER* phContainer) {
    return SkfCall<SkfApplicationRecord>(hApplication, [&](const auto& application) -> u32 {
        if (!szContainerName || !phContainer) return SAR_INVALIDPARAMERR;
        // Comes before the create, so a failed PIN step leaves no new container behind.
        KV_TRY(SkfVerifyCachedPin(application.slot, application.app, SLOT_OP_CREATE_KEY_SET));
        SlotCntHandle cnt = 0;
        KV_TRY(CallSlotCntCreate(application.app, szContainerName, &cnt));
        // The name is stored for SkfCheckSameObject, which looks it up again at each later call on
        // this handle.
        return SkfNewHandle(SkfContainerRecord{application, application.app, cnt, szContainerName}, phContainer);
    });
}

ULONG DEVAPI SKF_DeleteContainer(HAPPLICATION hApplication, LPCSTR szContainerName) {
    return SkfCall<SkfApplicationRecord>(hApplication, [&](const auto& application) -> u32 {
        if (!szContainerName) return SAR_INVALIDPARAMERR;
        SlotCntHandle cnt = 0;
        // Looked up before the PIN step, so a name that does not exist is reported without it.
        KV_TRY(CallSlotCntFind(application.app, szContainerName, &cnt));
        KV_TRY(SkfVerifyCachedPin(application.slot, application.app, SLOT_OP_DELETE_KEY_SET));
        KV_TRY(CallSlotCntDelete(cnt, SLOT_DELETE_CONTAINER));
        // A handle that stayed open would lead to the next container that takes this place.
        SkfCloseMatching(SkfHandleTag::Container, application, [cnt](const SkfRecord& open) {
            // Compared by id, which is enough because SkfCloseMatching considers only handles of
            // this slot and attach.
            return static_cast<const SkfContainerRecord&>(open).cnt == cnt;
        });
        return 0;
    });
}

ULONG DEVAPI SKF_OpenContainer(HAPPLICATION hApplication, LPCSTR szContainerName, HCONTAINER* phContainer) {
    return SkfCall<SkfApplicationRecord>(hApplication, [&](const auto& application) -> u32 {
        if (!szContainerName || !phContainer) return SAR_INVALIDPARAMERR;
        SlotCntHandle cnt = 0;
        KV_TRY(CallSlotCntFind(application.app, szContainerName, &cnt));
        // Each open makes a record of its own, so one container may have several handles, and
        // SKF_DeleteContainer closes them all.
        return SkfNewHandle(SkfContainerRecord{application, application.app, cnt, szContainerName}, phContainer);
    });
}

ULONG DEVAPI SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize) {
    return SkfCall<SkfApplicationRecord>(hApplication, [&](const auto& application) {
        return pulSize ? CallSlotCntListName(application.app, szContainerName, AsU32(pulSize)) : SAR_INVALIDPARAMERR;
    });
}

ULONG DEVAPI SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType) {
    if (!pulContainerType) return SAR_INVALIDPARAMERR;
    return SkfCall<SkfContainerRecord>(hContainer, [&](const auto& container) -> u32 {
        CntInfoRecord info{};
        KV_TRY(CallSlotCntGetInfo(container.cnt, &info));
        *pulContainerType = ContainerType(info);
        return 0;
    });
}

ULONG DEVAPI SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, const BYTE* pbCert, ULONG ulCertLen) {
    return SkfCall<SkfContainerRecord>(hContainer, [&](const auto& container) -> u32 {
        // An empty certificate must be stopped here, before ReplaceCertificate deletes the stored
        // one.
        if (!pbCert || ulCertLen == 0) return SAR_INVALIDPARAMERR;
        u32 cosType = 0;
        KV_TRY(SkfGetCosType(container.slot, cosType));
        const u32 keySpec = SkfKeySpec(bSignFlag);
        // Only this kind of token needs the old certificate removed first; for others the write
        // goes straight through and the token's answer is returned.
        if (cosType == TOKEN_COS_SINGLE_APP) return ReplaceCertificate(container.cnt, keySpec, {pbCert, ulCertLen});
        return CallSlotCntWriteCert(container.cnt, keySpec, pbCert, ulCertLen);
    });
}

ULONG DEVAPI SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG* pulCertLen) {
    return SkfCall<SkfContainerRecord>(hContainer, [&](const auto& container) {
        // Both pointers are passed on as they are, so a null pbCert asks for the length, as in
        // ReadCertificate.
        return CallSlotCntReadCert(container.cnt, SkfKeySpec(bSignFlag), pbCert, AsU32(pulCertLen));
    });
}
