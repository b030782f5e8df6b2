/*
 * Creates, imports, exports, finds, destroys and uses symmetric keys that live in the driver; the
 * caller holds only a handle made of a container handle and a key id. The SlotSKey functions split
 * the container handle into slot, application and container, take the key, and pass the call to
 * the driver's table. Import has the most paths: a wrapped key goes through ImportWrapped, which
 * may decrypt it first or send it a second time in another order. No state is kept here between
 * calls, so the order of init, update and final rests with the caller.
 */
#include "slot/session_key.h"

#include <algorithm>
#include <cstring>

#include "common/crypto/cipher.h"
#include "common/secret.h"
#include "slot/call.h"
#include "slot/sm2_order.h"

namespace {

// SessionKeyLength gives 0 for an algorithm that is not listed, and the functions that take an
// algorithm refuse it on that ground.
constexpr KvCipherAlgId kSessionKeyAlgorithms[] = {
    KV_CIPHER_DES,    KV_CIPHER_3DES_2KEY, KV_CIPHER_3DES_3KEY, KV_CIPHER_AES128, KV_CIPHER_AES192,
    KV_CIPHER_AES256, KV_CIPHER_SSF33,     KV_CIPHER_SM1,       KV_CIPHER_SM4,
};

// 0 for a key that cannot wrap.
u32 WrappedLength(const KvKeyRecord& wrapKey, u32 keyLen) {
    // SM2 output grows with the wrapped key: 16 bytes of AES-128 key need 16 + kSm2CipherOverhead.
    // RSA output is as long as the RSA key, so a 256-byte one needs 256 whatever it wraps.
    if (wrapKey.keyType == KV_KEY_SM2) return wrapKey.keyLen == KV_SM2_BYTES ? keyLen + kSm2CipherOverhead : 0;
    const bool usualSize = wrapKey.keyLen == 128 || wrapKey.keyLen == 256 || wrapKey.keyLen == KV_RSA_MAX_BYTES;
    return wrapKey.keyType == KV_KEY_RSA && usualSize ? wrapKey.keyLen : 0;
}

u32 CheckSymKeyParams(KvCipherAlgId algorithm, const KvKeyRecord* wrapKey, const u8* out, const u32* outLen) {
    const u32 keyLen = SessionKeyLength(algorithm);
    if (keyLen == 0) return SLOT_E_INVALID_PARAM;
    // Without a wrapping key there is nothing to write, so an output pointer is an error and is
    // not silently ignored.
    if (!wrapKey) return out || outLen ? SLOT_E_INVALID_PARAM : 0;
    const u32 needed = WrappedLength(*wrapKey, keyLen);
    if (needed == 0 || !outLen) return SLOT_E_INVALID_PARAM;
    // A null `out` passes if outLen is given; no length is written here. With a 256-byte RSA key,
    // a buffer of 255 is too small.
    return out && *outLen < needed ? SLOT_E_BUFFER_TOO_SMALL : 0;
}

// A plain key belongs to the device, and takes the whole handle as the slot.
CntRef OwnerOf(u32 handle, const SlotSKeyInfo& info) {
    return info.kind == SLOT_SKEY_PLAIN ? CntRef(AppRef(handle, SLOT_APP_DEVICE), SLOT_CNT_NONE) : CntRef(handle);
}

// Any kind but these two counts as wrapped, so an unknown kind also goes to ImportWrapped.
bool IsWrapped(const SlotSKeyInfo& info) {
    return info.kind != SLOT_SKEY_PLAIN && info.kind != SLOT_SKEY_DRIVER;
}

u32 Import(const TokenContext& token, const CntRef& owner, const SlotSKeyInfo& info, ByteSpan key, u32& keyId) {
    return token.driver.SKeyImport(owner.slot, owner.app, owner.index, &info, key.data(), Size32(key), &keyId);
}

// The driver of such a token takes plain keys only.
u32 UnwrapAndImport(const TokenContext& token, const CntRef& owner, const SlotSKeyInfo& info, ByteSpan wrapped,
                    u32& keyId) {
    SecretArray<KV_RSA_MAX_BYTES> key;
    u32 keyLen = Size32(key);
    KV_TRY(SlotCntDec(owner.CntHandle(owner.index), info.wrapKeySpec, SLOT_CRYPT_FINAL, wrapped.data(), Size32(wrapped),
                      key.data(), &keyLen));
    SlotSKeyInfo plainInfo{};
    // The caller's record states its own size. A shorter one leaves the remaining fields zero, and
    // a longer one is cut to the fields known here.
    std::memcpy(&plainInfo, &info, std::min<size_t>(info.size, sizeof(plainInfo)));
    // Has to follow the copy, which brings in the wrapped kind.
    plainInfo.kind = SLOT_SKEY_PLAIN;
    return Import(token, owner, plainInfo, {key.data(), keyLen}, keyId);
}

u32 ImportWrapped(const TokenContext& token, const CntRef& owner, const SlotSKeyInfo& info, ByteSpan wrapped,
                  u32& keyId) {
    if (IsSingleApp(token)) return UnwrapAndImport(token, owner, info, wrapped, keyId);
    const u32 result = Import(token, owner, info, wrapped, keyId);
    CntInfoRecord container{};
    // A second try needs all three: a result and length that hint at the other order, a container
    // that can be read, and an ECC pair as the wrapping key. Otherwise the first result stands.
    if (!MayNeedOtherOrder(result, Size32(wrapped)) || SlotCntGetInfo(owner.CntHandle(owner.index), &container) != 0 ||
        KeyInfoOf(container, info.wrapKeySpec).algorithm != SLOT_CNT_ALG_ECC) {
        return result;
    }
    // If the cached PIN cannot be verified, that error replaces the first one and the second
    // import is not sent.
    KV_TRY(SlotCachePinVerifyEx(owner.AppHandle(), 1));
    return Import(token, owner, info, InOtherOrder(token, wrapped), keyId);
}

bool IsValid(const SlotSKeyOpParams& params) {
    const u32 mode = params.mode;
    // Narrower than IsKeyMode: a key can be created for CFB or OFB, but an operation with those
    // modes is refused here.
    return (mode == SLOT_SKEY_MODE_ECB || mode == SLOT_SKEY_MODE_CBC || mode == SLOT_SKEY_MODE_MAC) && params.pad <= 1;
}

}  // namespace

bool IsKeyMode(u32 mode) {
    constexpr u32 kModes[] = {SLOT_SKEY_MODE_ECB, SLOT_SKEY_MODE_CBC, SLOT_SKEY_MODE_CFB, SLOT_SKEY_MODE_MAC,
                              SLOT_SKEY_MODE_OFB};
    return std::ranges::count(kModes, mode) != 0;
}

u32 SessionKeyLength(KvCipherAlgId algorithm) {
    u32 keyLen = 0;
    if (std::ranges::count(kSessionKeyAlgorithms, algorithm) != 0) KvCipherGetParams(algorithm, nullptr, &keyLen);
    return keyLen;
}

u32 KV_API SlotSKeyCreate(SlotCntHandle cnt, KvCipherAlgId algorithm, u32 mode, const KvKeyRecord* wrapKey, u8* wrapped,
                          u32* wrappedLen, SlotSKeyHandle* out) {
    const CntRef ref(cnt);
    TokenLease token;
    KV_TRY(AcquireInSession(token, ref.slot));
    KV_TRY(CheckSymKeyParams(algorithm, wrapKey, wrapped, wrappedLen));
    if (!IsKeyMode(mode) || !out) return SLOT_E_INVALID_PARAM;
    // A key of a container that is gone would outlive it.
    if (ref.index != SLOT_CNT_NONE) {
        CntInfoRecord container{};
        // Only the success of the call matters; the container's details are not used.
        KV_TRY(token->driver.CntGetInfo(ref.slot, ref.app, ref.index, &container));
    }
    u32 keyId = 0;
    KV_TRY(
        token->driver.SKeyCreate(ref.slot, ref.app, ref.index, algorithm, mode, wrapKey, wrapped, wrappedLen, &keyId));
    *out = {cnt, keyId};
    return 0;
}

u32 KV_API SlotSKeyCreateHandle(SlotCntHandle cnt, KvCipherAlgId algorithm, u32 driverArg, u32 keyId,
                                SlotSKeyHandle* out) {
    const CntRef ref(cnt);
    TokenLease token;
    KV_TRY(AcquireInSession(token, ref.slot));
    if (SessionKeyLength(algorithm) == 0 || !out) return SLOT_E_INVALID_PARAM;
    // The key id comes from the caller, and no key is made. `out` is filled in only once the
    // driver has accepted the id.
    if (!IsMultiApp(*token)) return KV_E_NOT_SUPPORTED;
    KV_TRY(CallHook(token->driver.SKeyCreateHandle, ref.slot, ref.app, ref.index, algorithm, driverArg, keyId));
    *out = {cnt, keyId};
    return 0;
}

u32 KV_API SlotSKeyExport(SlotCntHandle cnt, u32 keyId, KvCipherAlgId algorithm, const KvKeyRecord* wrapKey, u8* out,
                          u32* outLen) {
    const CntRef ref(cnt);
    TokenLease token;
    KV_TRY(AcquireInSession(token, ref.slot));
    // CheckSymKeyParams accepts a missing wrapping key, as creation allows it; an export must have
    // one.
    if (!wrapKey) return SLOT_E_INVALID_PARAM;
    KV_TRY(CheckSymKeyParams(algorithm, wrapKey, out, outLen));
    return token->driver.SKeyExport(ref.slot, ref.app, ref.index, keyId, algorithm, wrapKey, out, outLen);
}

u32 KV_API SlotSKeyImport(u32 handle, const SlotSKeyInfo* info, const u8* key, u32 keyLen, SlotSKeyHandle* out) {
    KV_TRY(CheckSession());
    // `info` has to be checked before OwnerOf, which reads its kind to work out the slot. That is
    // why these checks come before the key is taken.
    if (!info || !Given(key, keyLen) || !out) return SLOT_E_INVALID_PARAM;
    const u32 plainLen = SessionKeyLength(info->algorithm);
    // A plain AES-128 key must have exactly 16 bytes. The length of a wrapped key depends on the
    // wrapping and is not compared here.
    if (plainLen == 0 || (info->kind == SLOT_SKEY_PLAIN && keyLen != plainLen)) return SLOT_E_INVALID_PARAM;
    const CntRef owner = OwnerOf(handle, *info);
    TokenLease token;
    KV_TRY(token.Acquire(owner.slot));

    u32 keyId = 0;
    const auto load = IsWrapped(*info) ? ImportWrapped : Import;
    KV_TRY(load(*token, owner, *info, {key, keyLen}, keyId));
    *out = {owner.CntHandle(owner.index), keyId};
    return 0;
}

u32 KV_API SlotSKeyFind(u32 handle, const SlotSKeyInfo* info, SlotSKeyHandle* out) {
    KV_TRY(CheckSession());
    if (!info) return SLOT_E_INVALID_PARAM;
    const CntRef owner = OwnerOf(handle, *info);
    TokenLease token;
    KV_TRY(token.Acquire(owner.slot));
    if (SessionKeyLength(info->algorithm) == 0 || !out) return SLOT_E_INVALID_PARAM;
    u32 keyId = 0;
    KV_TRY(token->driver.SKeyFind(owner.slot, owner.app, owner.index, info, &keyId));
    *out = {owner.CntHandle(owner.index), keyId};
    return 0;
}

u32 KV_API SlotSKeyDestroy(SlotCntHandle cnt, u32 keyId) {
    const CntRef ref(cnt);
    TokenLease token;
    KV_TRY(AcquireInSession(token, ref.slot));
    return token->driver.SKeyDestroy(ref.slot, ref.app, ref.index, keyId);
}

u32 KV_API SlotSKeyOperationInit(SlotCntHandle cnt, u32 keyId, const SlotSKeyOpParams* params) {
    const CntRef ref(cnt);
    TokenLease token;
    KV_TRY(AcquireInSession(token, ref.slot));
    if (!params || !IsValid(*params)) return SLOT_E_INVALID_PARAM;
    return token->driver.SKeyOperationInit(ref.slot, ref.app, ref.index, keyId, params);
}

u32 KV_API SlotSKeyOperationUpdate(SlotCntHandle cnt, u32 keyId, const u8* in, u32 inLen, u8* out, u32* outLen) {
    const CntRef ref(cnt);
    TokenLease token;
    KV_TRY(AcquireInSession(token, ref.slot));
    if (!in && inLen != 0) return SLOT_E_INVALID_PARAM;
    // An empty piece never reaches the driver; the caller just learns that there is no output.
    // This is also the one case in which `in` may be null.
    if (inLen == 0) {
        SetIfGiven(outLen, 0);
        return 0;
    }
    return token->driver.SKeyOperationUpdate(ref.slot, ref.app, ref.index, keyId, in, inLen, out, outLen);
}

u32 KV_API SlotSKeyOperationFinal(SlotCntHandle cnt, u32 keyId, u8* out, u32* outLen) {
    const CntRef ref(cnt);
    TokenLease token;
    KV_TRY(AcquireInSession(token, ref.slot));
    if (!outLen) return SLOT_E_INVALID_PARAM;
    return token->driver.SKeyOperationFinal(ref.slot, ref.app, ref.index, keyId, out, outLen);
}
