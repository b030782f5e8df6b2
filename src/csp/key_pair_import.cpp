#include "csp/key_pair_import.h"

#include <algorithm>

#include "common/asn1/key_record.h"
#include "common/crypto/padding.h"
#include "common/random.h"
#include "config/profile_hooks.h"
#include "csp/call.h"
#include "csp/envelope_blob.h"
#include "csp/hooks.h"
#include "csp/key.h"
#include "csp/readable.h"

namespace {

// ProfileConfig::keyImportMode. Any other value writes the key in plain.
enum ImportMode : u32 { kOpenedByEitherPair = 1, kByHook = 2, kOpenedBySignaturePair = 3 };

constexpr u32 kTemporaryPair = 0;
constexpr u32 kMaxKeyDerSize = 4096;
constexpr u32 kOpeningPairBits = 1024;

struct Sealing {
    KvCipherAlgId cipher;
    u32 wrapKind;
    u32 openingKeySpec;
    const KvKeyRecord& openingKey;
    const KvKeyRecord* publicPart;
};

u32 SealAndImport(const CspContextRecord& context, const KvKeyRecord& key, u32 keySpec, const Sealing& sealing) {
    u32 sizeClass = 0;
    KV_TRY(CspRsaSizeClass(key.keyLen, sizeClass));
    u32 blockLen = 0;
    u32 secretLen = 0;
    KV_TRY(KvCipherGetParams(sealing.cipher, &blockLen, &secretLen));
    SecretBytes secret(secretLen);
    KV_TRY(KvGenRandom(secret.data(), secretLen));

    SecretBytes der(kMaxKeyDerSize + blockLen);
    u32 length = kMaxKeyDerSize;
    KV_TRY(KvKeyRecordToDer(&key, der.data(), &length));
    KV_TRY(KvPadBlock(der.data(), length, KV_PAD_PKCS5, blockLen, der.data(), &length));
    KV_TRY(KvCipherEncryptEcb(sealing.cipher, secret.data(), der.data(), length, der.data(), &length));
    Bytes wrapped;
    KV_TRY(CspRsaEncrypt(sealing.openingKey, secret, wrapped));

    const SlotEnvelopeRecord envelope{sealing.wrapKind, sizeClass, wrapped.data(), Size32(wrapped), der.data(), length};
    return CallSlotCntEnvImportAsymKey2(context.container, keySpec, sealing.openingKeySpec, &envelope,
                                        sealing.publicPart);
}

// Tokens with several applications make no temporary pairs: the container's RSA signature pair opens the envelope,
// and is made when there is none. A pair of another kind in its place is the caller's, and stays.
u32 ImportUnderSignatureKey(const CspContextRecord& context, const KvKeyRecord& key, u32 keySpec) {
    CntInfoRecord info{};
    KV_TRY(CallSlotCntGetInfo(context.container, &info));
    const bool hasSignaturePair = (info.signature.parts & SLOT_PART_PUBLIC) != 0;
    if (hasSignaturePair && info.signature.algorithm != SLOT_CNT_ALG_RSA && keySpec != AT_SIGNATURE) {
        return kNteBadKeyState;
    }
    if (!hasSignaturePair || info.signature.algorithm != SLOT_CNT_ALG_RSA) {
        KV_TRY(
            CallSlotCntGenKey(context.container, AT_SIGNATURE, SLOT_KEYGEN_RSA, kOpeningPairBits, SLOT_SIGN_MODE_ALL));
    }
    KvKeyRecord openingKey{};
    KV_TRY(CallSlotCntReadPubKey2(context.container, AT_SIGNATURE, &openingKey));
    KvKeyRecord publicPart{};
    CspCopyRsaPublicPart(key, publicPart);
    return SealAndImport(context, key, keySpec,
                         {KV_CIPHER_SM4, SLOT_ENVELOPE_SM4, AT_SIGNATURE, openingKey, &publicPart});
}

u32 ImportRsaKey(const CspContextRecord& context, const KvKeyRecord& key, u32 keySpec) {
    TokenInfo info{};
    KV_TRY(CallSlotGetTokenInfo(context.slot, &info));
    return (info.cosType == TOKEN_COS_SINGLE_APP ? CspImportUnderTemporaryKey : ImportUnderSignatureKey)(context, key,
                                                                                                         keySpec);
}

}  // namespace

u32 CspImportUnderTemporaryKey(const CspContextRecord& context, const KvKeyRecord& key, u32 keySpec) {
    KvKeyRecord temporary{};
    KV_TRY(CallSlotGenTempAsymKey2(context.slot, &temporary));
    return SealAndImport(context, key, keySpec, {KV_CIPHER_3DES_3KEY, SLOT_ENVELOPE_3DES, kTemporaryPair, temporary});
}

u32 CspImportCallersEnvelope(const CspContextRecord& context, ByteSpan blob, Opener opener) {
    EnvelopeReference reference{};
    KV_TRY(CspParseEnvelopeReference(blob, reference));
    // The address is one in the caller's own process. The vendor's SM2 blob begins alike, and has a coordinate there.
    if (!CspIsReadable(reinterpret_cast<const void*>(reference.address), reference.length)) return KV_E_BAD_DATA;
    const ByteSpan contents(reinterpret_cast<const u8*>(reference.address), reference.length);
    SlotEnvelopeRecord envelope{};
    KV_TRY(CspParseEnvelopeContents(reference.sizeClass, contents, envelope));

    CntInfoRecord info{};
    if (opener == Opener::ExchangePairIfAny) KV_TRY(CallSlotCntGetInfo(context.container, &info));
    const u32 openingKeySpec = info.exchange.parts & SLOT_PART_PUBLIC ? AT_KEYEXCHANGE : AT_SIGNATURE;
    return CallSlotCntEnvImportAsymKey2(context.container, AT_KEYEXCHANGE, openingKeySpec, &envelope, nullptr);
}

u32 CspImportKeyPairToToken(const CspContextRecord& context, const KvKeyRecord& key, ByteSpan blob, u32 keySpec) {
    if (key.keyType == KV_KEY_RSA) return ImportRsaKey(context, key, keySpec);
    const ProfileConfig* config = nullptr;
    KV_TRY(GetConfig(&config));
    switch (config->keyImportMode) {
        case kOpenedByEitherPair: return CspImportCallersEnvelope(context, blob, Opener::ExchangePairIfAny);
        case kOpenedBySignaturePair: return CspImportCallersEnvelope(context, blob, Opener::SignaturePair);
        case kByHook: return CallHook(CspHookTable.ImportKeyPair, &context, blob, keySpec, &key);
        default:
            KV_TRY(CallSlotCntWriteAsymKey(context.container, keySpec, 1, &key));
            return CallSlotCntWriteAsymKey(context.container, keySpec, 0, &key);
    }
}
