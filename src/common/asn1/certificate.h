// Finds the fields of an X.509 certificate of version 2 or 3. A malformed one, or one with an algorithm that the
// library does not know, is KV_E_BAD_DATA.
#pragma once

#include <kvtoken/keys.h>

#include "common/types.h"

// Each mode includes those before it.
enum KvCertMode : u32 {
    KV_CERT_BASIC = 0,
    KV_CERT_WITH_EXTENSIONS = 1,
    KV_CERT_WITH_SIGNATURE = 2,
};

// The views are whole elements, header included, in the caller's certificate.
struct KvCertInfo {
    u32 mode;  // a KvCertMode, set by the caller
    ByteSpan issuer;
    ByteSpan subject;
    ByteSpan serial;
    ByteSpan validity;
    KvKeyRecord publicKey;
    ByteSpan extensions;  // empty when there are none
    u32 sigClass;         // a KvOidClass or a KvCurveId
    KvHashAlgId hashAlg;
    std::array<u8, KV_RSA_MAX_BYTES> signature;  // RSA as stored, curves as r || s
    u32 signatureLen;
};

// With an issuer key the signature is verified too. Without one it is read only in KV_CERT_WITH_SIGNATURE mode; an
// ECDSA signature does not name its curve, so that needs the key. sigClass and hashAlg are written in every mode.
u32 KvCertParse(const u8* der, u32 len, const KvKeyRecord* issuerKey, bool withZ, KvCertInfo* info);

// YYYYMMDDhhmmss, without a NUL.
inline constexpr u32 kCertTimeLength = 14;

enum KvCertInfoKind : u32 {
    KV_CERT_NOT_BEFORE = 0,  // kCertTimeLength digits, in local time
    KV_CERT_NOT_AFTER = 1,
    KV_CERT_SIGNATURE_CLASS = 2,  // a u32: KV_KEY_RSA, KV_KEY_SM2 or another class, KV_OID_DIGEST for ECDSA
};

// Reads the certificate at the start of `der`, whose own header gives its length within `len`. Its signature is not
// checked, and need not be of a curve that it names. The output follows common/output.h.
u32 KvCertGetInfo(const u8* der, u32 len, u32 kind, u8* out, u32* outLen);

// The times of a Validity element, in local time. A NULL length skips that time.
u32 KvCertGetValidity(const u8* validityDer, u32 len, u8* notBefore, u32* notBeforeLen, u8* notAfter, u32* notAfterLen);
