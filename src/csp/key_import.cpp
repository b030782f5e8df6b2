// CPImportKey.
#include <algorithm>
#include <optional>

#include "common/crypto/sm2.h"
#include "config/profile_hooks.h"
#include "csp/hooks.h"
#include "csp/key.h"
#include "csp/key_blob.h"
#include "csp/key_pair_import.h"
#include "csp/operations.h"

namespace {

struct Import {
    const CspContextRecord& context;
    ByteSpan blob;
    BlobHeader header;
};

// What is needed of the pair that opens a SIMPLEBLOB.
struct Unwrapper {
    u32 keySpec;
    u32 keyBits;
    KvKeyRecord publicKey;  // of the pair that the handle was made for
};

// A key wrapped for another pair, or spoiled on the way, is what Windows' providers call bad data, however the key or
// the Slot library refuses it. A key that could not be reached or asked, pulled or cut off meanwhile, is not: that
// passes on as in every other call.
bool IsKeyUnreached(u32 result) {
    constexpr u32 kRange = 0xFFFFF000;
    return (result & kRange) == (DEV_E_DEVICE_ABSENT & kRange) || (result & kRange) == (SLOT_E_BAD_SLOT & kRange);
}

u32 CspImportSimpleBlob(const Import& import, const Unwrapper& wrapKey, CspKeyRecord& key) {
    u32 wrapAlgId = 0;
    ByteSpan wrapped;
    KV_TRY(CspParseSimpleBlob(import.blob, wrapAlgId, wrapped));
    PairKind kind{};
    KV_TRY(CspAsymAlgToKeySpec(wrapAlgId, kind));
    const bool rsa = kind.keyType == KV_KEY_RSA;
    if (rsa ? wrapped.size() != wrapKey.keyBits / CHAR_BIT : wrapped.size() < kSm2CipherOverhead) return kNteBadData;

    Bytes ciphertext(wrapped.begin(), wrapped.end());
    if (rsa) std::ranges::reverse(ciphertext);
    SecretBytes value(ciphertext.size());
    u32 length = Size32(value);
    const u32 result = CallSlotCntDec(import.context.container, wrapKey.keySpec, SLOT_CRYPT_FINAL, ciphertext.data(),
                                      Size32(ciphertext), value.data(), &length);
    if (result != 0) return IsKeyUnreached(result) ? result : kNteBadData;
    if (length == 0 || length > kMaxSessionKeyLen) return kNteBadData;
    KV_TRY(CspInitSessionKey(key, import.context, import.header.algId));
    key.keyBits = length * CHAR_BIT;
    std::copy_n(value.begin(), length, key.keyBytes.begin());
    return 0;
}

u32 CspImportPlaintextBlob(const Import& import, CspKeyRecord& key) {
    KV_TRY(CspInitSessionKey(key, import.context, import.header.algId));
    ByteSpan value;
    KV_TRY(CspParsePlaintextBlob(import.blob, value));
    if (value.size() > kMaxSessionKeyLen) return kNteBadData;
    const u32 bits = Size32(value) * CHAR_BIT;
    if (bits != key.keyBits && CspSetEffectiveKeyLen(key, bits) != 0) return kNteBadData;
    std::ranges::copy(value, key.keyBytes.begin());
    return 0;
}

u32 ImportPublicBlob(const Import& import, CspKeyRecord& key) {
    PairKind kind{};
    KV_TRY(CspAsymAlgToKeySpec(import.header.algId, kind));
    KV_TRY((kind.keyType == KV_KEY_RSA ? CspParseRsaPublicBlob : CspParseSm2Blob)(import.blob, key.publicKey));
    CspInitKeyPair(key, import.context, kind, key.publicKey.keyLen * CHAR_BIT);
    key.foreign = true;
    return 0;
}

u32 ImportPrivateBlob(const Import& import, CspKeyRecord& key) {
    PairKind kind{};
    KV_TRY(CspAsymAlgToKeySpec(import.header.algId, kind));
    Secret<KvKeyRecord> pair;
    if (kind.keyType == KV_KEY_RSA && import.header.reserved == 0) KV_TRY(CspParseRsaPrivateBlob(import.blob, pair));
    KV_TRY(CspImportKeyPairToToken(import.context, pair, import.blob, kind.keySpec));
    // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult): a Secret starts as zeros
    CspInitKeyPair(key, import.context, kind, pair.keyLen * CHAR_BIT);
    CspCopyRsaPublicPart(pair, key.publicKey);
    // The handle keeps the pair as the token records it, which is what later uses compare. Only the token knows the
    // size of a key from an envelope. The import has succeeded whether or not it tells.
    KvKeyRecord onToken{};
    if (CallSlotCntReadPubKey2(import.context.container, kind.keySpec, &onToken) == 0) {
        key.publicKey = onToken;
        key.keyBits = onToken.keyLen * CHAR_BIT;
    }
    return 0;
}

u32 CheckBlobType(u32 blobType, const CspContextRecord& context, HCRYPTKEY wrapHandle, CspKeyRecord*& wrapKey) {
    switch (blobType) {
        case kSimpleBlob: KV_TRY(CspLookupKey(wrapHandle, context, wrapKey)); return CspCheckKeyPair(*wrapKey);
        case kPublicKeyBlob:
        case kPrivateKeyBlob:
        case kPlaintextKeyBlob: return wrapHandle == 0 ? 0 : kNteBadKey;
        default: return kNteBadType;
    }
}

}  // namespace

u32 CspImportKey(const CspContextRecord& context, const u8* data, u32 length, HCRYPTKEY wrapHandle, u32 flags,
                 HCRYPTKEY* out) {
    if (IsMissing(data)) return kNteInvalidParameter;
    // The dialogs keep the caller's windows running, and one of them may release the context or the wrapping key
    // meanwhile. So the import works on copies, and its key joins the context only if that is still open.
    const CspContextRecord caller = context;
    Import import{caller, {data, length}};
    KV_TRY(CspReadBlobHeader(import.blob, import.header));
    if (import.header.version != kBlobVersion) return kNteBadVer;
    CspKeyRecord* wrapKey = nullptr;
    KV_TRY(CheckBlobType(import.header.type, context, wrapHandle, wrapKey));
    if (IsMissing(out)) return kNteInvalidParameter;
    std::optional<Unwrapper> unwrapper;
    if (wrapKey) unwrapper = Unwrapper{wrapKey->keySpec, wrapKey->keyBits, wrapKey->publicKey};

    SlotHold hold;
    KV_TRY(hold.Acquire(caller.slot));
    const bool isPrivate = import.header.type == kPrivateKeyBlob;
    if (unwrapper || isPrivate) {
        const u32 dialog = CallOptionalHook(CspHookTable.BeforeImportKey, caller.slot, caller.application,
                                            u32{isPrivate}, caller.container);
        if (dialog != 0) return CspDialogFailure(dialog, caller.slot, caller.key.attachNonce);
        KV_TRY(CspCheckAfterDialog(caller));
        if (unwrapper) KV_TRY(CspCheckSamePair(caller.container, unwrapper->keySpec, unwrapper->publicKey));
    }
    Secret<CspKeyRecord> key;
    if (isPrivate) {
        KV_TRY(ImportPrivateBlob(import, key));
    } else if (unwrapper) {
        KV_TRY(CspImportSimpleBlob(import, *unwrapper, key));
    } else {
        KV_TRY((import.header.type == kPublicKeyBlob ? ImportPublicBlob : CspImportPlaintextBlob)(import, key));
    }

    CspContextRecord* owner = nullptr;
    KV_TRY(CspLookupContext(caller.handle, owner));
    key.owner = owner;
    // A private key is never exported, whatever the flags say.
    return isPrivate ? CspAddKeyRecord(key, out) : CspAddKey(key, flags, out);
}
