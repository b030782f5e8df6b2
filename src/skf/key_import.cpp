// A token with one application takes only envelopes of its own cipher. For it the caller's envelope is opened with the
// token's help and sealed again, and the private key is in this process's memory for that time.
#include "skf/key_import.h"

#include <climits>

#include "common/asn1/der.h"
#include "common/random.h"
#include "skf/blobs.h"
#include "skf/call.h"
#include "skf/hooks.h"
#include "skf/session_key.h"

namespace {

constexpr u32 kMaxRsa1024KeyLen = 872;  // encrypted; a longer one has 2048 bits
constexpr u32 kMaxPrivateKeyLen = 1420;
constexpr u32 kMaxDirectCipherLen = 160;
constexpr u32 kMaxWrappedKeyLen = KV_RSA_MAX_BYTES;

struct Envelope {
    u32 wrapKind = SLOT_ENVELOPE_DIRECT;
    Bytes wrappedKey{};
    Bytes encryptedKey{};
};

// How a token with one application wants a private key sealed.
struct Sealing {
    u32 sgdId;
    bool pad;
};
constexpr Sealing kRsaSealing = {SGD_EXT_3DES_3KEY | SGD_ECB, true};
constexpr Sealing kSm2Sealing = {SGD_SMS4_ECB, false};

// Runs a cipher over a private key, with a session key that lives only for that.
u32 CryptOnce(SlotId slot, const SkfCipher& cipher, ByteSpan key, SlotSKeyOpParams operation, ByteSpan in,
              SecretBytes& out) {
    SlotSKeyHandle handle{};
    KV_TRY(SkfImportPlainKey(slot, cipher, key, handle));
    const ScopeExit destroy([&handle] { CallSlotSKeyDestroy(handle.cnt, handle.keyId); });
    operation.algorithm = cipher.algorithm;
    operation.mode = cipher.mode;
    KV_TRY(CallSlotSKeyOperationInit(handle.cnt, handle.keyId, &operation));

    out.resize(kMaxPrivateKeyLen);
    u32 length = Size32(out);
    KV_TRY(SkfCryptWhole(handle, in, out.data(), length));
    out.resize(length);
    return 0;
}

u32 Open(const SkfContainerRecord& container, u32 sgdId, const Envelope& envelope, SecretBytes& privateKey) {
    SkfCipher cipher{};
    KV_TRY(SkfSplitSgdCipherId(sgdId, cipher));
    KV_TRY(SkfVerifyCachedPin(container.slot, container.app, SLOT_OP_DECRYPT));
    SecretArray<kMaxCipherKeySize> key;
    u32 keyLen = Size32(key);
    KV_TRY(CallSlotCntDec(container.cnt, SLOT_KEYSPEC_SIGNATURE, SLOT_CRYPT_FINAL, envelope.wrappedKey.data(),
                          Size32(envelope.wrappedKey), key.data(), &keyLen));
    if (keyLen != cipher.keyLen) return SAR_INVALIDPARAMERR;
    return CryptOnce(container.slot, cipher, {key.data(), keyLen}, {.encrypt = 0}, envelope.encryptedKey, privateKey);
}

u32 Seal(const SkfContainerRecord& container, Sealing sealing, ByteSpan privateKey, Envelope& envelope) {
    SkfCipher cipher{};
    KV_TRY(SkfSplitSgdCipherId(sealing.sgdId, cipher));
    SecretBytes key(cipher.keyLen);
    KV_TRY(KvGenRandom(key.data(), Size32(key)));

    envelope.wrappedKey.resize(kMaxWrappedKeyLen);
    u32 wrappedLen = Size32(envelope.wrappedKey);
    const u32 wholeMessage = SLOT_CRYPT_NEW_MESSAGE | SLOT_CRYPT_FINAL;
    KV_TRY(CallSlotCntEnc(container.cnt, SLOT_KEYSPEC_SIGNATURE, wholeMessage, key.data(), Size32(key),
                          envelope.wrappedKey.data(), &wrappedLen));
    envelope.wrappedKey.resize(wrappedLen);

    SecretBytes encrypted;
    KV_TRY(CryptOnce(container.slot, cipher, key, {.encrypt = 1, .pad = sealing.pad}, privateKey, encrypted));
    envelope.encryptedKey.assign(encrypted.begin(), encrypted.end());
    return SkfSgdToEnvelopeAlg(sealing.sgdId, envelope.wrapKind);
}

// What follows the DER element only filled up the cipher's last block.
void CutToDerElement(SecretBytes& der) {
    KvDerHeader header{};
    if (KvDerReadTlvHeader(der.data(), Size32(der), &header) != 0) return;
    const u64 length = u64{header.headerLength} + header.valueLength;
    if (length < der.size()) der.resize(static_cast<size_t>(length));
}

// Makes the caller's envelope, whose cipher is `sgdId`, one that the token takes.
u32 Adapt(const SkfContainerRecord& container, u32 cosType, u32 sgdId, u32 keyType, Envelope& envelope) {
    if (cosType == TOKEN_COS_MULTI_APP) return SkfSgdToEnvelopeAlg(sgdId, envelope.wrapKind);
    if (cosType != TOKEN_COS_SINGLE_APP) return SAR_INVALIDPARAMERR;
    SecretBytes privateKey;
    KV_TRY(Open(container, sgdId, envelope, privateKey));
    if (keyType == KV_KEY_RSA) CutToDerElement(privateKey);
    return Seal(container, keyType == KV_KEY_RSA ? kRsaSealing : kSm2Sealing, privateKey, envelope);
}

u32 Import(const SkfContainerRecord& container, const Envelope& envelope, u32 sizeClass, const KvKeyRecord* pub) {
    KV_TRY(SkfVerifyCachedPin(container.slot, container.app, SLOT_OP_IMPORT_KEY));
    const SlotEnvelopeRecord record = {
        .wrapKind = envelope.wrapKind,
        .sizeClass = sizeClass,
        .wrappedKey = envelope.wrappedKey.empty() ? nullptr : envelope.wrappedKey.data(),
        .wrappedKeyLen = Size32(envelope.wrappedKey),
        .encryptedKey = envelope.encryptedKey.data(),
        .encryptedKeyLen = Size32(envelope.encryptedKey),
    };
    return CallSlotCntEnvImportAsymKey2(container.cnt, SLOT_KEYSPEC_EXCHANGE, SLOT_KEYSPEC_SIGNATURE, &record, pub);
}

// The blob is the ciphertext of the private key itself.
u32 ImportSm2Directly(const SkfContainerRecord& container, const ECCCIPHERBLOB& blob) {
    Envelope envelope;
    KV_TRY(SkfEccCipherBlobToRaw(blob, envelope.encryptedKey, KV_SM2_C1C2C3));
    return Import(container, envelope, SLOT_ENVELOPE_SM2, nullptr);
}

u32 ImportSm2(const SkfContainerRecord& container, const ENVELOPEDKEYBLOB& blob, u32 symmAlgId) {
    const bool direct = symmAlgId == 0;
    if (blob.ECCCipherBlob.CipherLen > (direct ? kMaxDirectCipherLen : kMaxCipherKeySize)) return SAR_INVALIDPARAMERR;
    KvKeyRecord pub{};
    if (!direct) {
        if (blob.ulBits != kSm2Bits) return SAR_INVALIDPARAMERR;
        KV_TRY(SkfPublicBlobToKeyRecord(blob.PubKey, pub));
    }
    u32 cosType = 0;
    KV_TRY(SkfGetCosType(container.slot, cosType));
    if (direct) {
        return cosType == TOKEN_COS_SINGLE_APP ? ImportSm2Directly(container, blob.ECCCipherBlob)
                                               : SAR_NOTSUPPORTYETERR;
    }

    const ByteSpan encrypted = NumberIn(blob.cbEncryptedPriKey, blob.ulBits / CHAR_BIT);
    Envelope envelope{.encryptedKey = Bytes(encrypted.begin(), encrypted.end())};
    KV_TRY(SkfEccCipherBlobToRaw(blob.ECCCipherBlob, envelope.wrappedKey));
    KV_TRY(Adapt(container, cosType, symmAlgId, KV_KEY_SM2, envelope));
    return Import(container, envelope, SLOT_ENVELOPE_SM2, &pub);
}

}  // namespace

u32 SkfImportECCKeyPair(HCONTAINER hContainer, const ENVELOPEDKEYBLOB* envelope, u32 symmAlgId) {
    if (!envelope) return SAR_INVALIDPARAMERR;
    return SkfCall<SkfContainerRecord>(
        hContainer, [&](const auto& container) { return ImportSm2(container, *envelope, symmAlgId); });
}

ULONG DEVAPI SKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG ulSymAlgId, const BYTE* pbWrappedKey,
                                  ULONG ulWrappedKeyLen, const BYTE* pbEncryptedData, ULONG ulEncryptedDataLen) {
    // No RSA private key that an envelope can hold is longer than kMaxPrivateKeyLen, encrypted.
    if (!pbWrappedKey || !SkfIsRsaBlock(ulWrappedKeyLen) || !pbEncryptedData || ulEncryptedDataLen == 0 ||
        ulEncryptedDataLen > kMaxPrivateKeyLen) {
        return SAR_INVALIDPARAMERR;
    }
    return SkfCall<SkfContainerRecord>(hContainer, [&](const auto& container) -> u32 {
        u32 cosType = 0;
        KV_TRY(SkfGetCosType(container.slot, cosType));
        Envelope envelope{.wrappedKey = Bytes(pbWrappedKey, pbWrappedKey + ulWrappedKeyLen),
                          .encryptedKey = Bytes(pbEncryptedData, pbEncryptedData + ulEncryptedDataLen)};
        KV_TRY(Adapt(container, cosType, ulSymAlgId, KV_KEY_RSA, envelope));
        const bool large = envelope.encryptedKey.size() > kMaxRsa1024KeyLen;
        return Import(container, envelope, large ? SLOT_ENVELOPE_RSA2048 : SLOT_ENVELOPE_RSA1024, nullptr);
    });
}
