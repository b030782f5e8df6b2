// CPSignHash and CPVerifySignature.
#include <algorithm>

#include "common/byte_cursor.h"
#include "common/crypto/hash.h"
#include "common/text.h"
#include "config/profile_hooks.h"
#include "csp/hash.h"
#include "csp/hooks.h"
#include "csp/key.h"
#include "csp/operations.h"

namespace {

// These are accepted. CRYPT_NOHASHOID says that an RSA signature holds the bare digest, without its DigestInfo.
constexpr u32 kSignatureFlags = CRYPT_NOHASHOID | CRYPT_TYPE2_FORMAT | CRYPT_X931_FORMAT;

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

// The Slot layer checks a value that it is given as it stands, so the digest goes to it as such a value.
u32 VerifyBareDigest(const CspContextRecord& context, CspHashRecord& hash, const KvKeyRecord& key, ByteSpan signature) {
    SecretBytes digest;
    KV_TRY(CspGetHashValue(hash, digest));
    std::array<u8, sizeof(u32) + kMaxDigestSize> value{};
    ByteWriter(value).U32Le(Size32(digest)).Put(digest);
    SlotHashHandle bare = 0;
    KV_TRY(CallSlotHashInit(context.slot, KV_HASH_RAW, &bare));
    const ScopeExit release([bare] { CallSlotHashRelease(bare); });
    KV_TRY(CallSlotHashSetValue(bare, value.data()));
    return CallSlotVerifySignHash2(context.slot, &key, bare, signature.data(), Size32(signature));
}

}  // namespace

u32 CspSignHash(const CspContextRecord& context, HCRYPTHASH hashHandle, u32 keySpec, u32 flags, u8* signature,
                u32* signatureLen) {
    CspHashRecord* hash = nullptr;
    KV_TRY(CspLookupHash(hashHandle, hash));
    if (!IsPairSpec(keySpec)) return kNteBadAlgId;
    if (flags & ~kSignatureFlags) return kNteBadFlags;
    if (IsAllOnes(signature) || IsMissing(signatureLen)) return kErrorInvalidParameter;
    KV_TRY(CspFinishHash(*hash));
    if (CspIsHostWinword()) KV_TRY(ChoosePairForWord(context.container, keySpec));

    KvKeyRecord publicKey{};
    if (CallSlotCntReadPubKey2(context.container, keySpec, &publicKey) != 0) return kNteBadKey;
    // This also settles whether the key will show the data, which the PIN policy goes by.
    u32 needed = 0;
    KV_TRY(CallSlotCntSignHash(context.container, keySpec, hash->slotHash, nullptr, &needed));
    // Nobody is asked for a PIN for a call that cannot succeed.
    if (!signature || *signatureLen < needed) {
        return KvClaimOutput(needed, signature, signatureLen, SLOT_E_INVALID_PARAM);
    }

    // The caller's windows get messages during the dialog, and might destroy the records.
    const SlotCntHandle container = context.container;
    const SlotHashHandle slotHash = hash->slotHash;
    KV_TRY(CallOptionalHook(CspHookTable.BeforeSignHash, context.slot, context.application, container, keySpec,
                            hash->algId, slotHash));
    KV_TRY(CallSlotCntSignHash(container, keySpec, slotHash, signature, signatureLen));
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
    if (flags & ~kSignatureFlags) return kNteBadFlags;
    if (CspLoadPublicKey(*key) != 0) return kNteBadKey;

    Bytes bigEndian(signature, signature + signatureLen);
    SwapByteOrder(key->publicKey.keyType, bigEndian);
    if ((flags & CRYPT_NOHASHOID) && key->publicKey.keyType == KV_KEY_RSA) {
        return VerifyBareDigest(context, *hash, key->publicKey, bigEndian);
    }
    KV_TRY(CspFinishHash(*hash));
    return CallSlotVerifySignHash2(context.slot, &key->publicKey, hash->slotHash, bigEndian.data(), signatureLen);
}
