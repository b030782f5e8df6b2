/*
 * Parses an X.509 certificate into a KvCertInfo and, given the issuer's key, verifies its
 * signature. KvCertParse reads the outer sequence, settles the signature's algorithm and value,
 * then has ReadSignedFields fill in names, validity, key and extensions. What is filled in depends
 * on info->mode, which the caller sets beforehand. KvCertGetInfo runs the same parse without a key
 * to answer single questions, and passes the validity on to KvCertGetValidity.
 */
#include "common/asn1/certificate.h"

#include <algorithm>

#include "common/asn1/algorithm_id.h"
#include "common/asn1/cert_time.h"
#include "common/asn1/ecc_signature.h"
#include "common/asn1/key_record.h"
#include "common/crypto/ecc.h"
#include "common/crypto/public_key.h"
#include "common/output.h"

namespace {

constexpr u16 kVersionTag = 0xA0;
constexpr u16 kExtensionsTag = 0xA3;
constexpr u32 kMaxKeyBitsSize = 4096;
constexpr u32 kMaxSignatureBitsSize = 1024;

struct Signature {
    u32 sigClass;
    KvHashAlgId hashAlg;
    decltype(KvCertInfo::signature) value;
    u32 length;
};

bool IsSequence(const KvDerNode* node) {
    return HasTag(node, kDerSequence);
}

u32 KvDecodePublicKeyBits(const KvDerNode* node, KvKeyRecord* out, u32 keyClass) {
    std::array<u8, kMaxKeyBitsSize> bits;
    u32 length = Size32(bits);
    // `length` goes in as the room and comes back as the size; an empty key is refused.
    if (KvDerNodeBitString(node, bits.data(), &length) != 0 || length == 0) return KV_E_BAD_DATA;
    return KvParsePublicKey(bits.data(), length, keyClass, out);
}

u32 KvParseSubjectPublicKeyInfo(const KvDerNode* node, KvKeyRecord* out) {
    const auto [algorithm, key] = FirstChildren<2>(node);
    u32 keyClass = 0;
    KvHashAlgId ignored = 0;
    KV_TRY(KvParseAlgorithmIdentifier(algorithm, &keyClass, &ignored));
    return KvDecodePublicKeyBits(key, out, keyClass);
}

u32 KvGetSignatureValue(const KvDerNode* node, u32 sigClass, u8* out, u32* outLen) {
    std::array<u8, kMaxSignatureBitsSize> bits;
    u32 length = Size32(bits);
    KV_TRY(KvDerNodeBitString(node, bits.data(), &length));
    // An RSA signature is taken as it is. The others are a DER structure inside the bit string and
    // are unpacked, by the curve's coordinate size where the class has one.
    if (sigClass == KV_OID_RSA) return KvGetBytesOut({bits.data(), length}, out, outLen);
    const u32 coordLen = KvEccGetCoordBytes(sigClass);
    return coordLen != 0 ? KvEccSigDerToFixed(bits.data(), length, coordLen, out, outLen)
                         : KvEccSigDerToRaw(bits.data(), length, out, outLen);
}

u32 ReadSignature(const KvDerNode* value, const KvKeyRecord* issuerKey, Signature& sig) {
    // An ECDSA OID names the hash but not the curve, so the issuer's key has to supply it. Without
    // that key the value cannot be laid out, and the certificate counts as bad data.
    if (sig.sigClass == KV_OID_DIGEST) {
        if (!issuerKey) return KV_E_BAD_DATA;
        sig.sigClass = issuerKey->keyType;
    }
    // A signature that is too long for our room is the certificate's fault, and no buffer of the caller's.
    sig.length = Size32(sig.value);
    return KvGetSignatureValue(value, sig.sigClass, sig.value.data(), &sig.length) == 0 ? 0 : KV_E_BAD_DATA;
}

u32 ReadSignedFields(const KvDerNode* tbs, KvCertInfo& info) {
    // Fields are taken by position. The version is optional in X.509, but one without it is
    // refused here, as everything behind it would be shifted by one.
    const auto [version, serial, algorithm, issuer, validity, subject, key, extensions] = FirstChildren<8>(tbs);
    if (!HasTag(version, kVersionTag) || !HasTag(serial, kDerInteger) ||
        !std::ranges::all_of(std::array{algorithm, issuer, validity, subject, key}, IsSequence)) {
        return KV_E_BAD_DATA;
    }
    // These are views of whole elements, tag and length included, so they can be parsed again by
    // themselves. They outlive the tree, but the caller's DER has to stay as long as they are
    // used.
    info.serial = serial->encoded;
    info.issuer = issuer->encoded;
    info.validity = validity->encoded;
    info.subject = subject->encoded;
    KV_TRY(KvParseSubjectPublicKeyInfo(key, &info.publicKey));
    if (info.mode >= KV_CERT_WITH_EXTENSIONS) {
        // Missing extensions give an empty view and no error.
        info.extensions = HasTag(extensions, kExtensionsTag) ? extensions->encoded : ByteSpan();
    }
    return 0;
}

}  // namespace

// 0 means a verified signature only when `issuerKey` is given. The record is filled before the
// verification, so it must not be used after an error.
u32 KvCertParse(const u8* der, u32 len, const KvKeyRecord* issuerKey, bool withZ, KvCertInfo* info) {
    if (!info) return KV_E_INVALID_PARAM;
    KvDerTree root;
    KV_TRY(KvDerParse(der, len, Out(root)));
    const auto [tbs, algorithm, value] = FirstChildren<3>(root.get());
    if (!IsSequence(root.get()) || !IsSequence(tbs)) return KV_E_BAD_DATA;

    Signature sig{};
    KV_TRY(KvParseAlgorithmIdentifier(algorithm, &sig.sigClass, &sig.hashAlg));
    // With an issuer key the signature is needed for the verification, even in a mode that does
    // not report it.
    if (issuerKey || info->mode >= KV_CERT_WITH_SIGNATURE) KV_TRY(ReadSignature(value, issuerKey, sig));
    // ReadSignature may have replaced KV_OID_DIGEST by the type of the issuer's key, so the class
    // is reported after it.
    info->sigClass = sig.sigClass;
    info->hashAlg = sig.hashAlg;
    if (info->mode >= KV_CERT_WITH_SIGNATURE) {
        info->signature = sig.value;
        info->signatureLen = sig.length;
    }
    KV_TRY(ReadSignedFields(tbs, *info));
    if (!issuerKey) return 0;
    // The signature covers the encoded element with its tag and length, not just the contents.
    return KvPkVerifyMessage(issuerKey, withZ, sig.hashAlg, tbs->encoded.data(), Size32(tbs->encoded), sig.value.data(),
                             sig.length);
}

u32 KvCertGetValidity(const u8* validityDer, u32 len, u8* notBefore, u32* notBeforeLen, u8* notAfter,
                      u32* notAfterLen) {
    KvDerTree root;
    KV_TRY(KvDerParse(validityDer, len, Out(root)));
    const auto [from, until] = FirstChildren<2>(root.get());
    // A second child implies a first, so `until` alone is checked.
    if (!IsSequence(root.get()) || !until) return KV_E_BAD_DATA;
    // Either end may be left out by passing no length for it. Both come out in local time.
    if (notBeforeLen) KV_TRY(KvCertTimeToString(from, /*toLocal=*/true, notBefore, notBeforeLen));
    return notAfterLen ? KvCertTimeToString(until, /*toLocal=*/true, notAfter, notAfterLen) : 0;
}

u32 KvCertGetInfo(const u8* der, u32 len, u32 kind, u8* out, u32* outLen) {
    if (!der || !outLen || kind > KV_CERT_SIGNATURE_CLASS) return KV_E_INVALID_PARAM;
    // Bytes behind the certificate are ignored: only the length that its own header states is
    // parsed, so a larger buffer may be passed in.
    const u32 certLen = KvDerGetTlvLength(der, len, nullptr);
    if (certLen == 0) return KV_E_BAD_DATA;
    KvCertInfo info{.mode = KV_CERT_BASIC};
    // Without an issuer key, an ECDSA certificate that names no curve reports KV_OID_DIGEST as its
    // signature class.
    KV_TRY(KvCertParse(der, certLen, nullptr, /*withZ=*/true, &info));

    const ByteSpan validity = info.validity;
    switch (kind) {
        case KV_CERT_NOT_BEFORE:
            return KvCertGetValidity(validity.data(), Size32(validity), out, outLen, nullptr, nullptr);
        case KV_CERT_NOT_AFTER:
            return KvCertGetValidity(validity.data(), Size32(validity), nullptr, nullptr, out, outLen);
        default: return KvGetBytesOut(BytesOf(info.sigClass), out, outLen);
    }
}
