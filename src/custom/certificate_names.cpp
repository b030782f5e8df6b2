/*
 * Lets CryptoAPI decode both certificates and compares the encoded names, so the same text in two
 * string encodings counts as different.
 */
#include "custom/certificate_names.h"

#include "common/guard.h"
#include "common/memory.h"
#include "common/os/win32.h"

#include <wincrypt.h>

namespace {

using Certificate = Owned<const CERT_CONTEXT, CertFreeCertificateContext>;

Certificate Parse(ByteSpan der) {
    return Certificate(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), Size32(der)));
}

bool Equal(const CERT_NAME_BLOB& a, const CERT_NAME_BLOB& b) {
    return KvMemCompare(a.pbData, a.cbData, b.pbData, b.cbData) == 0;
}

}  // namespace

bool HaveSameIssuerAndSubject(ByteSpan first, ByteSpan second) {
    const Certificate a = Parse(first);
    const Certificate b = Parse(second);
    // Both are tested before pCertInfo is read: CertCreateCertificateContext returns null for
    // bytes that it cannot decode.
    return a && b && Equal(a->pCertInfo->Issuer, b->pCertInfo->Issuer) &&
           Equal(a->pCertInfo->Subject, b->pCertInfo->Subject);
}
