#include "csp/certificate.h"

#include "common/asn1/der.h"
#include "common/memory.h"
#include "csp/call.h"
#include "csp/readable.h"

namespace {

// Far more than a key holds.
constexpr u32 kMaxCertificateLength = 0x10000;

using Certificate = Owned<const CERT_CONTEXT, CertFreeCertificateContext>;
using WideName = std::array<wchar_t, SLOT_MAX_CNT_NAME_LEN + 1>;

void CloseStore(HCERTSTORE store) {
    CertCloseStore(store, CERT_CLOSE_STORE_FORCE_FLAG);
}

Certificate Parse(ByteSpan der) {
    return Certificate(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), Size32(der)));
}

bool CspIsSelfSignedCert(const CERT_CONTEXT& cert) {
    const CERT_INFO& info = *cert.pCertInfo;
    return KvMemCompare(info.Issuer.pbData, info.Issuer.cbData, info.Subject.pbData, info.Subject.cbData) == 0;
}

bool HasCertificate(const CntInfoRecord& info, u32 keySpec) {
    return (PairInfo(info, keySpec).parts & SLOT_PART_CERT) != 0;
}

u32 ReadCertificate(SlotCntHandle container, const CntInfoRecord& info, u32 keySpec, Bytes& der) {
    u32 length = PairInfo(info, keySpec).certLen;
    der.resize(length);
    KV_TRY(CallSlotCntReadCert(container, keySpec, der.data(), &length));
    der.resize(length);
    return 0;
}

WideName Widen(const char* name) {
    WideName wide{};
    MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), static_cast<int>(wide.size()));
    return wide;
}

// With the property that leads CryptoAPI from the certificate back to its key.
bool AddToStore(HCERTSTORE store, const CERT_CONTEXT* cert, const CspContextRecord& context, const char* container,
                u32 keySpec) {
    WideName containerName = Widen(container);
    WideName providerName = Widen(context.providerName);
    const CRYPT_KEY_PROV_INFO keyInfo{.pwszContainerName = containerName.data(),
                                      .pwszProvName = providerName.data(),
                                      .dwProvType = context.provType,
                                      .dwKeySpec = keySpec};
    return CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &keyInfo) &&
           CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
}

// The exchange pair's certificate, else the signature pair's. One that does not parse, as another program may have
// written, is left out, and the store may be empty.
u32 ReadStoredCertificate(SlotCntHandle container, const CntInfoRecord& info, Certificate& cert, u32& keySpec) {
    for (const u32 each : {u32{AT_KEYEXCHANGE}, u32{AT_SIGNATURE}}) {
        if (!HasCertificate(info, each)) continue;
        Bytes der;
        KV_TRY(ReadCertificate(container, info, each, der));
        cert = Parse(der);
        keySpec = each;
        if (cert) return 0;
    }
    return 0;
}

}  // namespace

u32 CspSetKeyCertificate(const CspContextRecord& context, u32 keySpec, const u8* der) {
    // The caller gives no length: the certificate's header claims one, and all that it claims must be there to read.
    const u32 readable = CspReadableLength(der, kMaxCertificateLength);
    if (readable == 0 || der[0] != kDerSequence) return kNteBadData;
    const u32 length = KvDerGetTlvLength(der, readable, nullptr);
    if (length == 0) return kNteBadData;
    // What is not a certificate would spoil the store of the container's certificates.
    const Certificate cert = Parse({der, length});
    if (!cert) return kNteBadData;
    if (CspIsSelfSignedCert(*cert)) return 0;

    SlotHold hold;
    KV_TRY(hold.Acquire(context.slot));
    CntInfoRecord info{};
    KV_TRY(CallSlotCntGetInfo(context.container, &info));
    Bytes old;
    if (HasCertificate(info, keySpec)) {
        if (ReadCertificate(context.container, info, keySpec, old) != 0) old.clear();
        const u32 pair = keySpec == AT_SIGNATURE ? SLOT_DELETE_SIGNATURE : SLOT_DELETE_EXCHANGE;
        KV_TRY(CallSlotCntDelete(context.container, pair | SLOT_DELETE_CERT));
    }
    const u32 result = CallSlotCntWriteCert(context.container, keySpec, der, length);
    // A certificate that does not fit must not cost the customer the one that did.
    if (result != 0 && !old.empty()) CallSlotCntWriteCert(context.container, keySpec, old.data(), Size32(old));
    return result;
}

u32 CspGetKeyCertificate(const CspContextRecord& context, u32 keySpec, u8* out, u32* outLen) {
    SlotHold hold;
    KV_TRY(hold.Acquire(context.slot));
    CntInfoRecord info{};
    KV_TRY(CallSlotCntGetInfo(context.container, &info));
    return HasCertificate(info, keySpec) ? CallSlotCntReadCert(context.container, keySpec, out, outLen) : kNteNotFound;
}

u32 CspGetUserCertStore(const CspContextRecord& context, u8* out, u32* outLen) {
    CntInfoRecord info{};
    KV_TRY(CallSlotCntGetInfo(context.container, &info));
    if (!HasCertificate(info, AT_KEYEXCHANGE) && !HasCertificate(info, AT_SIGNATURE)) return kNteNoKey;
    KV_TRY(KvClaimOutput(sizeof(HCERTSTORE), out, outLen));
    if (!out) return 0;

    Certificate cert;
    u32 keySpec = 0;
    KV_TRY(ReadStoredCertificate(context.container, info, cert, keySpec));
    Owned<void, CloseStore> store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!store) return LastError();
    if (cert && !AddToStore(store.get(), cert.get(), context, info.name, keySpec)) return kErrorNotEnoughMemory;
    const HCERTSTORE handle = store.release();
    std::memcpy(out, &handle, sizeof(handle));
    return 0;
}
