// The certificates of a context's container.
#pragma once

#include "csp/records.h"

// The length is taken from the certificate's own header. A self-signed one is accepted and not stored: enrolment
// programs put one in while they wait for the real one.
u32 CspSetKeyCertificate(const CspContextRecord& context, u32 keySpec, const u8* der);
u32 CspGetKeyCertificate(const CspContextRecord& context, u32 keySpec, u8* out, u32* outLen);

// Hands out an HCERTSTORE, for the caller to close, with the exchange certificate or else the signature certificate.
u32 CspGetUserCertStore(const CspContextRecord& context, u8* out, u32* outLen);
