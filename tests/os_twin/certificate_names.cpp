// What the Windows build asks of crypt32, here of libcrypto.
#include "custom/certificate_names.h"

#include <openssl/x509.h>

#include "common/guard.h"

namespace {

Owned<X509, X509_free> Parse(ByteSpan der) {
    const u8* start = der.data();
    return Owned<X509, X509_free>(d2i_X509(nullptr, &start, static_cast<long>(der.size())));
}

}  // namespace

bool HaveSameIssuerAndSubject(ByteSpan first, ByteSpan second) {
    const auto a = Parse(first);
    const auto b = Parse(second);
    return a && b && X509_issuer_name_cmp(a.get(), b.get()) == 0 && X509_subject_name_cmp(a.get(), b.get()) == 0;
}
