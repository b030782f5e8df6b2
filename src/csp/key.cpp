// How keys come into being, other than from a blob.
#include "csp/key.h"

#include <algorithm>

#include "common/crypto/hash.h"
#include "common/crypto/padding.h"
#include "common/crypto/public_key.h"
#include "common/crypto/rsa.h"
#include "common/memory.h"
#include "common/random.h"
#include "config/profile_hooks.h"
#include "csp/context_key.h"
#include "csp/hash.h"
#include "csp/hooks.h"
#include "csp/operations.h"

namespace {

constexpr u32 kSm2Bits = 256;
constexpr u32 kSm2BlockBits = 512;
constexpr u32 kRsaBlockBits = 1024;
constexpr u32 kMinRsaBits = 1024;
constexpr u32 kMaxRsaBits = 4096;
constexpr u32 kRc4Bits = 128;
constexpr u32 kShortRc4Bits = 40;
constexpr u32 kSm2Usage = 6;
constexpr u32 kDeriveFlags = CRYPT_EXPORTABLE | CRYPT_CREATE_SALT | CRYPT_NO_SALT | CRYPT_SERVER | CRYPT_DATA_KEY;
// What a session key does, however it was made, as Windows' providers say; the export permission comes from the flags.
constexpr u32 kSessionKeyPermissions = CRYPT_ENCRYPT | CRYPT_DECRYPT | CRYPT_READ | CRYPT_WRITE | CRYPT_MAC;
constexpr u32 kPairPermissions = CRYPT_ENCRYPT | CRYPT_DECRYPT;

u32 ChooseBits(u32 keyType, u32 flags, u32& bits) {
    const bool sm2 = keyType == KV_KEY_SM2;
    bits = HIWORD(flags);
    if (bits == 0) bits = sm2 ? kSm2Bits : kMinRsaBits;
    const bool valid = sm2 ? bits == kSm2Bits : bits >= kMinRsaBits && bits <= kMaxRsaBits;
    return valid ? 0 : kErrorInvalidParameter;
}

// RC4 takes the length that the caller asks for, in whole bytes, as its row of the algorithm list says; every other
// session key has the one length of its algorithm.
u32 ChooseSessionBits(CspKeyRecord& key, u32 flags) {
    const u32 bits = HIWORD(flags);
    if (key.algId != kAlgRc4 || bits == 0) return 0;
    if (bits < kShortRc4Bits || bits > kRc4Bits || bits % CHAR_BIT != 0) return kNteBadData;
    key.keyBits = bits;
    return 0;
}

// `caller` is the copy of the context made before the dialogs, which is all that it reads: a window of the calling
// thread may release the context while a dialog is open.
u32 GenerateOnToken(const CspContextRecord& caller, PairKind kind, u32 bits) {
    if (caller.silent) return kNteSilentContext;
    const bool sm2 = kind.keyType == KV_KEY_SM2;
    u32 usage = sm2 ? kSm2Usage : SLOT_SIGN_MODE_ALL;
    const u32 dialog = CallOptionalHook(CspHookTable.BeforeGenKey, caller.slot, caller.application, caller.container,
                                        kind.keySpec, kind.keyType, bits, &usage);
    if (dialog != 0) return CspDialogFailure(dialog, caller.slot, caller.key.attachNonce);
    // A window may have released the context while the PIN dialog was open.
    CspContextRecord* stillOpen = nullptr;
    KV_TRY(CspLookupContext(caller.handle, stillOpen));
    SlotHold hold;
    if (hold.Acquire(caller.slot) != 0) return kNtePerm;
    KV_TRY(CspCheckAfterDialog(caller));
    switch (CallSlotCntGenKey(caller.container, kind.keySpec, sm2 ? SLOT_KEYGEN_ECC : SLOT_KEYGEN_RSA, bits, usage)) {
        case 0: return 0;
        case SLOT_E_NO_FREE_ENTRY: return kNteTokenKeysetStorageFull;
        default: return kNteFail;
    }
}

// CryptDeriveKey's way to make a digest twice as long.
u32 Stretch(u32 hashAlgId, SecretBytes& digest) {
    constexpr u8 kInnerPad = 0x36;
    constexpr u8 kOuterPad = 0x5C;
    constexpr u32 kPadSize = 64;
    KvHashAlgId alg = 0;
    KV_TRY(CspHashAlgToSlotType(hashAlgId, alg));
    SecretBytes stretched;
    for (const u8 pad : {kInnerPad, kOuterPad}) {
        SecretBytes block(kPadSize, pad);
        KvXorBytes(digest.data(), block.data(), Size32(digest));
        SecretArray<kMaxDigestSize> half;
        const u32 length = KvHashData(alg, block.data(), kPadSize, half.data());
        stretched.insert(stretched.end(), half.data(), half.data() + length);
    }
    digest = std::move(stretched);
    return 0;
}

}  // namespace

u32 CspInitSessionKey(CspKeyRecord& key, const CspContextRecord& owner, u32 algId) {
    u32 blockLen = 0;
    u32 keyLen = kRc4Bits / CHAR_BIT;
    if (algId != kAlgRc4) {
        KvCipherAlgId cipher = 0;
        KV_TRY(CspSymAlgToCipherId(algId, cipher));
        KV_TRY(KvCipherGetParams(cipher, &blockLen, &keyLen));
    }
    key.owner = &owner;
    key.algId = algId;
    key.blockLen = key.ivLen = blockLen * CHAR_BIT;
    key.keyBits = keyLen * CHAR_BIT;
    key.padding = PKCS5_PADDING;
    key.mode = CRYPT_MODE_CBC;
    key.permissions = kSessionKeyPermissions;
    return 0;
}

void CspInitKeyPair(CspKeyRecord& key, const CspContextRecord& owner, PairKind kind, u32 bits) {
    key.owner = &owner;
    key.algId = CspPairAlgId(kind);
    key.keySpec = kind.keySpec;
    key.blockLen = kind.keyType == KV_KEY_SM2 ? kSm2BlockBits : kRsaBlockBits;
    key.keyBits = bits;
}

u32 CspAddKey(CspKeyRecord& key, u32 flags, CspHandle* handle) {
    if (flags & CRYPT_EXPORTABLE) key.permissions |= CRYPT_EXPORT;
    return CspAddKeyRecord(key, handle);
}

u32 CspSetEffectiveKeyLen(CspKeyRecord& key, u32 bits) {
    if (key.algId != kAlgRc4) return kNteBadType;
    if (bits != kShortRc4Bits && bits != kRc4Bits) return kNteBadFlags;
    key.keyBits = key.effectiveKeyLen = bits;
    return 0;
}

u32 CspLoadPublicKey(CspKeyRecord& key) {
    if (key.publicKey.keyType != 0) return 0;
    KvKeyRecord publicKey{};
    KV_TRY(CallSlotCntReadPubKey2(key.owner->container, key.keySpec, &publicKey));
    key.publicKey = publicKey;
    key.keyBits = publicKey.keyLen * CHAR_BIT;
    return 0;
}

u32 CspCheckKeyPair(CspKeyRecord& key) {
    if (!key.IsPair() || key.foreign) return 0;
    if (CspLoadPublicKey(key) != 0) return kNteBadKey;
    return CspCheckSamePair(key.owner->container, key.keySpec, key.publicKey);
}

u32 CspRsaEncrypt(const KvKeyRecord& key, ByteSpan message, Bytes& ciphertext) {
    if (!KvRsaIsModulusLength(key.keyLen) || message.size() > key.keyLen - kMinPkcs1Padding) return KV_E_BAD_LENGTH;
    SecretBytes block(key.keyLen);
    KV_TRY(KvPadBlock(message.data(), Size32(message), KV_PAD_PKCS1_TYPE2, key.keyLen, block.data(), nullptr));
    ciphertext.resize(key.keyLen);
    u32 length = key.keyLen;
    return KvPkEncrypt(&key, block.data(), key.keyLen, ciphertext.data(), &length);
}

u32 CspGenKey(const CspContextRecord& context, u32 algId, u32 flags, HCRYPTKEY* out) {
    if (IsPairSpec(algId)) algId = CspPairAlgId({algId, context.sm2Mode ? KV_KEY_SM2 : KV_KEY_RSA});
    Secret<CspKeyRecord> key;
    PairKind kind{};
    const bool pair = CspAsymAlgToKeySpec(algId, kind) == 0;
    if (!pair) KV_TRY(CspInitSessionKey(key, context, algId));
    if (!out) return kErrorInvalidParameter;
    *out = 0;

    if (pair) {
        u32 bits = 0;
        KV_TRY(ChooseBits(kind.keyType, flags, bits));
        // The dialogs keep the caller's windows running, and one of them may release the context meanwhile: what
        // they need is copied before, and the context is looked for again after each.
        const CspContextRecord caller = context;
        KV_TRY(GenerateOnToken(caller, kind, bits));
        CspContextRecord* owner = nullptr;
        KV_TRY(CspLookupContext(caller.handle, owner));
        CspInitKeyPair(key, *owner, kind, bits);
        // The handle stands for this pair: its public key tells it from one made later under the same name.
        KV_TRY(CallSlotCntReadPubKey2(owner->container, kind.keySpec, &key.publicKey));
        key.permissions = kPairPermissions;
    } else {
        KV_TRY(ChooseSessionBits(key, flags));
        KV_TRY(KvGenRandom(key.keyBytes.data(), Size32(key.Value())));
    }
    return CspAddKey(key, flags, out);
}

u32 CspDeriveKey(const CspContextRecord& context, u32 algId, HCRYPTHASH hashHandle, u32 flags, HCRYPTKEY* out) {
    if (IsPairSpec(algId) || algId == kAlgRsaKeyx || algId == kAlgRsaSign) return kNteBadAlgId;
    CspHashRecord* hash = nullptr;
    KV_TRY(CspLookupHash(hashHandle, hash));
    if (flags & ~kDeriveFlags) return kNteBadFlags;
    Secret<CspKeyRecord> key;
    KV_TRY(CspInitSessionKey(key, context, algId));
    if (!out) return kErrorInvalidParameter;

    SecretBytes material;
    KV_TRY(CspGetHashValue(*hash, material));
    const size_t keyLen = key.Value().size();
    if (material.size() < keyLen) KV_TRY(Stretch(hash->algId, material));
    if (material.size() < keyLen) return kNteFail;
    std::copy_n(material.begin(), keyLen, key.keyBytes.begin());
    return CspAddKey(key, flags, out);
}

u32 CspGetUserKey(const CspContextRecord& context, u32 keySpec, HCRYPTKEY* out) {
    PairKind kind{keySpec};
    if (!IsPairSpec(keySpec)) KV_TRY(CspAsymAlgToKeySpec(keySpec, kind));
    if (!out) return kErrorInvalidParameter;
    CntInfoRecord info{};
    if (CallSlotCntGetInfo(context.container, &info) != 0) return kNteFail;
    const CntKeyInfo& pair = PairInfo(info, kind.keySpec);
    if (!(pair.parts & SLOT_PART_PRIVATE)) return kNteNoKey;

    kind.keyType = pair.algorithm == SLOT_CNT_ALG_RSA ? KV_KEY_RSA : KV_KEY_SM2;
    CspKeyRecord key{};
    CspInitKeyPair(key, context, kind, pair.bits);
    KV_TRY(CspLoadPublicKey(key));
    return CspAddKeyRecord(key, out);
}

u32 CspDestroyKey(const CspContextRecord& context, HCRYPTKEY handle) {
    CspKeyRecord* key = nullptr;
    KV_TRY(CspLookupKey(handle, context, key));
    return CspRemove(*key);
}
