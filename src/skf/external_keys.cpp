// RSA and SM2 with keys that the caller holds. Nothing is sent to the token, which is only checked to be there.
#include <climits>

#include "common/crypto/rsa.h"
#include "skf/blobs.h"
#include "skf/call.h"

namespace {

// Hands out `length` bytes that `produce` writes.
template <class Produce>
u32 HandOut(DEVHANDLE hDev, u32 length, const BYTE* out, ULONG& outLen, Produce produce) {
    // The room is compared before outLen is overwritten with the size needed. With 128 bytes of
    // room for a result of 256, the caller gets SAR_BUFFER_TOO_SMALL and reads 256.
    const bool fits = outLen >= length;
    outLen = length;
    // A size query ends here, before the device handle is looked at, so it succeeds even with a
    // handle that is no longer valid.
    if (!out) return SAR_OK;
    if (!fits) return SAR_BUFFER_TOO_SMALL;
    return SkfCall<SkfDeviceRecord>(hDev, [&](const auto& /*dev*/) { return produce(); });
}

// Serves the public and the private blob alike, as both have BitLen. The size is checked before it
// is used: with 2048 bits the block must be exactly 256 bytes long.
template <class Blob>
bool IsRsaBlockFor(const Blob* blob, const BYTE* block, u32 length) {
    return blob && SkfIsRsaSize(blob->BitLen) && block && length == blob->BitLen / CHAR_BIT;
}

}  // namespace

ULONG DEVAPI SKF_GenExtRSAKey(DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB* pBlob) {
    if (!SkfIsRsaSize(ulBitsLen) || !pBlob) return SAR_INVALIDPARAMERR;
    return SkfCall<SkfDeviceRecord>(hDev, [&](const auto& /*dev*/) {
        // The assignment clears the whole blob and binds key to the caller's own structure, so the
        // numbers are generated in place. Parts of the fields that a shorter key does not fill
        // stay zero.
        RSAPRIVATEKEYBLOB& key = *pBlob = {.AlgID = SGD_RSA, .BitLen = ulBitsLen};
        const u32 length = ulBitsLen / CHAR_BIT;
        // The primes, their exponents and the coefficient each take half the length of the
        // modulus, 128 bytes for a 2048-bit key.
        const auto half = [length](auto& field) { return NumberIn(field, length / 2).data(); };
        return KvRsaGenerateKey(ulBitsLen, NumberIn(key.Modulus, length).data(), key.PublicExponent,
                                NumberIn(key.PrivateExponent, length).data(), half(key.Prime1), half(key.Prime2),
                                half(key.Prime1Exponent), half(key.Prime2Exponent), half(key.Coefficient));
    });
}

ULONG DEVAPI SKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, const RSAPUBLICKEYBLOB* pRSAPubKeyBlob, const BYTE* pbInput,
                                       ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen) {
    if (!IsRsaBlockFor(pRSAPubKeyBlob, pbInput, ulInputLen) || !pulOutputLen) return SAR_INVALIDPARAMERR;
    // The result is as long as the input, which IsRsaBlockFor has matched to the modulus. No
    // padding is added or removed, so that is up to the caller.
    return HandOut(hDev, ulInputLen, pbOutput, *pulOutputLen, [&] {
        const RSAPUBLICKEYBLOB& key = *pRSAPubKeyBlob;
        return KvRsaPublicRaw(ulInputLen, NumberIn(key.Modulus, ulInputLen).data(), key.PublicExponent,
                              Size32(key.PublicExponent), pbInput, pbOutput);
    });
}

ULONG DEVAPI SKF_ExtRSAPriKeyOperation(DEVHANDLE hDev, const RSAPRIVATEKEYBLOB* pRSAPriKeyBlob, const BYTE* pbInput,
                                       ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen) {
    if (!IsRsaBlockFor(pRSAPriKeyBlob, pbInput, ulInputLen) || !pulOutputLen) return SAR_INVALIDPARAMERR;
    return HandOut(hDev, ulInputLen, pbOutput, *pulOutputLen, [&] {
        const RSAPRIVATEKEYBLOB& key = *pRSAPriKeyBlob;
        const auto half = [&](const auto& field) { return NumberIn(field, ulInputLen / 2).data(); };
        // Works from the primes, their exponents and the coefficient. The private exponent is not
        // passed on, so a blob that has only that and the modulus is not enough.
        return KvRsaPrivateRaw(ulInputLen, NumberIn(key.Modulus, ulInputLen).data(), half(key.Prime1), half(key.Prime2),
                               half(key.Prime1Exponent), half(key.Prime2Exponent), half(key.Coefficient), pbInput,
                               pbOutput);
    });
}

ULONG DEVAPI SKF_ExtECCEncrypt(DEVHANDLE hDev, const ECCPUBLICKEYBLOB* pECCPubKeyBlob, const BYTE* pbPlainText,
                               ULONG ulPlainTextLen, ECCCIPHERBLOB* pCipherText) {
    return SkfCall<SkfDeviceRecord>(hDev, [&](const auto& /*dev*/) -> u32 {
        // These checks run inside SkfCall, so a bad handle is reported before a bad parameter.
        // SKF_ExtECCSign does it the other way round.
        if (!SkfIsSm2Key(pECCPubKeyBlob) || !pbPlainText || ulPlainTextLen == 0 ||
            ulPlainTextLen > kMaxSoftwareSm2MessageLen || !pCipherText) {
            return SAR_INVALIDPARAMERR;
        }
        KvKeyRecord key{};
        KV_TRY(SkfPublicBlobToKeyRecord(*pECCPubKeyBlob, key));
        Bytes raw(kSm2CipherOverhead + ulPlainTextLen);
        u32 length = Size32(raw);
        KV_TRY(KvSm2EncryptC1C3C2(key.sm2.x, key.sm2.y, pbPlainText, ulPlainTextLen, raw.data(), &length));
        // raw was sized for the full overhead plus the message and is handed on whole, so a result
        // of another length must not get through.
        if (length != raw.size()) return SAR_INVALIDPARAMERR;
        return SkfRawToEccCipherBlob(raw, *pCipherText);
    });
}

ULONG DEVAPI SKF_ExtECCDecrypt(DEVHANDLE hDev, const ECCPRIVATEKEYBLOB* pECCPriKeyBlob,
                               const ECCCIPHERBLOB* pCipherText, BYTE* pbPlainText, ULONG* pulPlainTextLen) {
    // CipherLen comes from the caller and sets both the size handed out and the amount converted,
    // so it is bounded before either.
    if (!SkfIsSm2Key(pECCPriKeyBlob) || !pCipherText || pCipherText->CipherLen > kMaxSoftwareSm2MessageLen ||
        !pulPlainTextLen) {
        return SAR_INVALIDPARAMERR;
    }
    // The plain text has as many bytes as CipherLen says, which lets HandOut answer a size query
    // without touching the private key.
    return HandOut(hDev, pCipherText->CipherLen, pbPlainText, *pulPlainTextLen, [&]() -> u32 {
        ByteSpan scalar;
        KV_TRY(SkfReadSm2PrivateKey(*pECCPriKeyBlob, scalar));
        Bytes raw;
        KV_TRY(SkfEccCipherBlobToRaw(*pCipherText, raw));
        // A separate variable, because HandOut has already told the caller the size. What the
        // decryption writes here goes no further.
        u32 length = pCipherText->CipherLen;
        return KvSm2Decrypt(scalar.data(), raw.data(), Size32(raw), pbPlainText, &length);
    });
}

ULONG DEVAPI SKF_ExtECCSign(DEVHANDLE hDev, const ECCPRIVATEKEYBLOB* pECCPriKeyBlob, const BYTE* pbData,
                            ULONG ulDataLen, ECCSIGNATUREBLOB* pSignature) {
    // pbData is the finished SM3 digest of 32 bytes, not the message. For a signature that covers
    // Z, the digest comes from a hash that was started with the public key and the id.
    if (!SkfIsSm2Key(pECCPriKeyBlob) || !pbData || ulDataLen != kSm3DigestSize || !pSignature)
        return SAR_INVALIDPARAMERR;
    return SkfCall<SkfDeviceRecord>(hDev, [&](const auto& /*dev*/) -> u32 {
        ByteSpan scalar;
        // The key is read before the signature is cleared, so a key that is refused leaves the
        // caller's structure as it was.
        KV_TRY(SkfReadSm2PrivateKey(*pECCPriKeyBlob, scalar));
        *pSignature = {};
        return KvSm2SignHash(scalar.data(), pbData, NumberIn(pSignature->r).data(), NumberIn(pSignature->s).data());
    });
}

ULONG DEVAPI SKF_ExtECCVerify(DEVHANDLE hDev, const ECCPUBLICKEYBLOB* pECCPubKeyBlob, const BYTE* pbData,
                              ULONG ulDataLen, const ECCSIGNATUREBLOB* pSignature) {
    return SkfCall<SkfDeviceRecord>(hDev, [&](const auto& /*dev*/) -> u32 {
        if (!SkfIsSm2Key(pECCPubKeyBlob) || !pbData || ulDataLen != kSm3DigestSize || !pSignature) {
            return SAR_INVALIDPARAMERR;
        }
        KvKeyRecord key{};
        KV_TRY(SkfPublicBlobToKeyRecord(*pECCPubKeyBlob, key));
        Sm2Signature signature{};
        KV_TRY(SkfSignatureBlobToRaw(*pSignature, signature));
        // The raw signature is r followed by s, 32 bytes each.
        const ByteSpan r = ByteSpan(signature).first(kSm2Size);
        const ByteSpan s = ByteSpan(signature).last(kSm2Size);
        const u32 result = KvSm2VerifyHash(key.sm2.x, key.sm2.y, pbData, r.data(), s.data());
        // Whatever stops the verification gives the same code. Blobs that cannot be converted have
        // already returned codes of their own.
        return result == 0 ? 0 : SAR_EXT_VERIFY_FAILED;
    });
}
