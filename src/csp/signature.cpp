// CPSignHash and CPVerifySignature.
#include <algorithm>

#include "common/byte_cursor.h"
#include "common/crypto/sm2.h"
#include "common/text.h"
#include "config/profile_hooks.h"
#include "csp/context_key.h"
#include "csp/hash.h"
#include "csp/hooks.h"
#include "csp/key.h"
#include "csp/operations.h"

namespace {

// CRYPT_NOHASHOID says that an RSA signature holds the bare digest, without its DigestInfo. CRYPT_TYPE2_FORMAT is
// accepted and has no effect. Nothing here pads as X9.31 does.
constexpr u32 kSignFlags = CRYPT_NOHASHOID | CRYPT_TYPE2_FORMAT;
constexpr u32 kVerifyFlags = CRYPT_NOHASHOID | CRYPT_TYPE2_FORMAT | CRYPT_X931_FORMAT;

bool CspIsHostWinword() {
    char path[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    const char* separator = std::strrchr(path, '\\');
    return KvStrICmpA(separator ? separator + 1 : path, "winword.exe") == 0;
}

// Word does not ask for the pair that its certificate belongs to.
u32 ChoosePairForWord(SlotCntHandle container, u32& keySpec) {
    CntInfoRecord info{};
    KV_TRY(CallSlotCntGetInfo(container, &info));
    keySpec = info.signature.parts & SLOT_PART_PRIVATE ? AT_SIGNATURE : AT_KEYEXCHANGE;
    return 0;
}

// The token's numbers are big-endian, and CryptoAPI's little-endian. An SM2 signature is two numbers.
void SwapByteOrder(u32 keyType, MutableByteSpan signature) {
    const size_t first = keyType == KV_KEY_SM2 ? signature.size() / 2 : signature.size();
    std::ranges::reverse(signature.first(first));
    std::ranges::reverse(signature.subspan(first));
}

// A Slot hash whose value is the digest alone: the Slot layer signs and checks such a value as it stands, without the
// DigestInfo that names its algorithm. The caller releases it.
u32 MakeBareDigest(SlotId slot, CspHashRecord& hash, SlotHashHandle& bare) {
    SecretBytes digest;
    KV_TRY(CspGetHashValue(hash, digest));
    Bytes value(sizeof(u32) + digest.size());
    ByteWriter(value).U32Le(Size32(digest)).Put(digest);
    KV_TRY(CallSlotHashInit(slot, KV_HASH_RAW, &bare));
    const u32 result = CallSlotHashSetValue(bare, value.data());
    if (result != 0) CallSlotHashRelease(std::exchange(bare, 0));
    return result;
}

u32 VerifyBareDigest(const CspContextRecord& context, CspHashRecord& hash, const KvKeyRecord& key, ByteSpan signature) {
    SlotHashHandle bare = 0;
    KV_TRY(MakeBareDigest(context.slot, hash, bare));
    const ScopeExit release([bare] { CallSlotHashRelease(bare); });
    return CallSlotVerifySignHash2(context.slot, &key, bare, signature.data(), Size32(signature));
}

// NTE_NO_KEY only where the container says that it has no such pair: programs make one on that code.
u32 WhyNoPublicKey(SlotCntHandle container, u32 keySpec) {
    CntInfoRecord info{};
    if (CallSlotCntGetInfo(container, &info) != 0) return kNteBadKey;
    return PairInfo(info, keySpec).parts & SLOT_PART_PRIVATE ? kNteBadKey : kNteNoKey;
}

// As long as the modulus for RSA, r || s for SM2.
u32 SignatureLength(const KvKeyRecord& key) {
    return key.keyType == KV_KEY_SM2 ? kSm2SignatureSize : key.keyLen;
}

// A signature that does not open to a well-formed block is as wrong as one that opens to another digest.
u32 AsVerifyResult(u32 result) {
    return result == KV_E_VERIFY_FAILED || result == KV_E_BAD_DATA ? kNteBadSignature : result;
}

}  // namespace

u32 CspSignHash(const CspContextRecord& context, HCRYPTHASH hashHandle, u32 keySpec, u32 flags, u8* signature,
                u32* signatureLen) {
    CspHashRecord* hash = nullptr;
    KV_TRY(CspLookupHash(hashHandle, hash));
    if (!IsPairSpec(keySpec)) return kNteBadAlgId;
    if (flags & ~kSignFlags) return kNteBadFlags;
    if (IsAllOnes(signature) || IsMissing(signatureLen)) return kErrorInvalidParameter;
    KV_TRY(CspFinishHash(*hash));
    if (CspIsHostWinword()) KV_TRY(ChoosePairForWord(context.container, keySpec));

    KvKeyRecord publicKey{};
    if (CallSlotCntReadPubKey2(context.container, keySpec, &publicKey) != 0) {
        return WhyNoPublicKey(context.container, keySpec);
    }
    // Only RSA names the hash inside what it signs. Such a digest is signed unseen, as a value set with HP_HASHVAL is.
    SlotHashHandle slotHash = hash->slotHash;
    SlotHashHandle bare = 0;
    const ScopeExit release([&bare] {
        if (bare != 0) CallSlotHashRelease(bare);
    });
    if ((flags & CRYPT_NOHASHOID) && publicKey.keyType == KV_KEY_RSA) {
        KV_TRY(MakeBareDigest(context.slot, *hash, bare));
        slotHash = bare;
    }
    // This also settles whether the key will show the data, which the PIN policy goes by.
    u32 needed = 0;
    KV_TRY(CallSlotCntSignHash(context.container, keySpec, slotHash, nullptr, &needed));
    // Nobody is asked for a PIN for a call that cannot succeed.
    if (!signature || *signatureLen < needed) return KvClaimOutput(needed, signature, signatureLen, kErrorMoreData);

    // The caller's windows get messages during the dialog, and might destroy the records. Meanwhile another key may
    // come into the port, or another container take the index: the signature is made only with the pair read above.
    const CspContextRecord caller = context;
    const u32 dialog = CallOptionalHook(CspHookTable.BeforeSignHash, caller.slot, caller.application, caller.container,
                                        keySpec, hash->algId, slotHash);
    if (dialog != 0) return CspDialogFailure(dialog, caller.slot, caller.key.attachNonce);
    KV_TRY(CspCheckAfterDialog(caller));
    KV_TRY(CspCheckSamePair(caller.container, keySpec, publicKey));
    KV_TRY(CallSlotCntSignHash(caller.container, keySpec, slotHash, signature, signatureLen));
    SwapByteOrder(publicKey.keyType, {signature, *signatureLen});
    return 0;
}

u32 CspVerifySignature(const CspContextRecord& context, HCRYPTHASH hashHandle, const u8* signature, u32 signatureLen,
                       HCRYPTKEY keyHandle, const wchar_t* description, u32 flags) {
    CspHashRecord* hash = nullptr;
    KV_TRY(CspLookupHash(hashHandle, hash));
    if (!signature || signatureLen > KV_RSA_MAX_BYTES) return kErrorInvalidParameter;
    CspKeyRecord* key = nullptr;
    KV_TRY(CspLookupKey(keyHandle, context, key));
    if (description) return kNteBadHashState;
    if (flags & ~kVerifyFlags) return kNteBadFlags;
    if (CspCheckKeyPair(*key) != 0) return kNteBadKey;
    // One of another length is as wrong as one of another value.
    if (signatureLen != SignatureLength(key->publicKey)) return kNteBadSignature;

    Bytes bigEndian(signature, signature + signatureLen);
    SwapByteOrder(key->publicKey.keyType, bigEndian);
    if ((flags & CRYPT_NOHASHOID) && key->publicKey.keyType == KV_KEY_RSA) {
        return AsVerifyResult(VerifyBareDigest(context, *hash, key->publicKey, bigEndian));
    }
    KV_TRY(CspFinishHash(*hash));
    return AsVerifyResult(
        CallSlotVerifySignHash2(context.slot, &key->publicKey, hash->slotHash, bigEndian.data(), signatureLen));
}
