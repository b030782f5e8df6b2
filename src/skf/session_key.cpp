/*
 * Makes session keys on the token and hands them to the caller as handles: drawn there and wrapped
 * for a public key, imported wrapped, or imported plain. The exported functions that do this fill
 * a key record with the cipher, have the Slot layer set its `tokenKey`, and end in
 * SkfNewSessionKeyHandle. That last call decides who owns the key: the new handle, or nobody, in
 * which case the key is destroyed.
 */
#include "skf/session_key.h"

#include <algorithm>
#include <climits>

#include "common/memory.h"
#include "skf/blobs.h"
#include "skf/call.h"
#include "skf/hooks.h"
#include "skf/runtime.h"

// Callers fill in this struct, so its layout is part of the interface: 32 bytes of IV and three
// 4-byte numbers. A build with an 8-byte ULONG stops here.
static_assert(sizeof(BLOCKCIPHERPARAM) == 44);

namespace {

SlotSKeyInfo KeyInfo(u32 kind, u32 wrapKeySpec, const SkfCipher& cipher) {
    return {.size = sizeof(SlotSKeyInfo),
            .kind = kind,
            .wrapKeySpec = wrapKeySpec,
            .algorithm = cipher.algorithm,
            .mode = cipher.mode};
}

// Has the token draw the key, and wrap it for the holder of `blob`.
template <class Blob>
u32 CreateWrapped(SlotCntHandle cnt, const Blob& blob, SkfSessionKeyRecord& key, u8* wrapped, u32* wrappedLen) {
    KvKeyRecord wrapKey{};
    KV_TRY(SkfPublicBlobToKeyRecord(blob, wrapKey));
    return CallSlotSKeyCreate(cnt, key.cipher.algorithm, key.cipher.mode, &wrapKey, wrapped, wrappedLen, &key.tokenKey);
}

// On a token with one application the key comes out of its wrapping here, and must then be no longer than a key.
u32 CheckUnwrappedLength(const SkfContainerRecord& container, ByteSpan wrapped) {
    // Other tokens return before any decryption, so the PIN check and the extra key operation fall
    // only on those that need them. The plain bytes serve for their length alone; the import that
    // follows gets the wrapped ones.
    u32 cosType = 0;
    KV_TRY(SkfGetCosType(container.slot, cosType));
    if (cosType != TOKEN_COS_SINGLE_APP) return 0;
    KV_TRY(SkfVerifyCachedPin(container.slot, container.app, SLOT_OP_DECRYPT));
    SecretArray<MAX_RSA_MODULUS_LEN> plain;
    u32 length = Size32(plain);
    KV_TRY(CallSlotCntDec(container.cnt, SLOT_KEYSPEC_EXCHANGE, SLOT_CRYPT_FINAL, wrapped.data(), Size32(wrapped),
                          plain.data(), &length));
    return length > kMaxCipherKeySize ? SAR_INVALIDPARAMERR : 0;
}

// The hook gets `info` by address and returns the buffer to import, so both the kind and the bytes
// may differ from what the caller gave. That is why `info.kind` is tested after the hook, and why
// `given` is not used again.
u32 ImportWrapped(const SkfContainerRecord& container, ByteSpan given, SkfSessionKeyRecord& key) {
    SlotSKeyInfo info = KeyInfo(SLOT_SKEY_WRAPPED, SLOT_KEYSPEC_EXCHANGE, key.cipher);
    u8* wrapped = nullptr;
    u32 wrappedLen = 0;
    KV_TRY(CallHook(SkfHookTable.GetImportWrapKey, container.slot, container.app, container.cnt, &info, given.data(),
                    Size32(given), &wrapped, &wrappedLen));
    void* buffer = wrapped;
    // Set up after the hook has succeeded, so a failing hook leaves nothing to free here. `buffer`
    // exists because KvBufferFree takes the address of a void pointer.
    const ScopeExit release([&buffer] { KvBufferFree(&buffer); });

    if (info.kind == SLOT_SKEY_WRAPPED) KV_TRY(CheckUnwrappedLength(container, {wrapped, wrappedLen}));
    // CheckUnwrappedLength checks the PIN on single-application tokens only, and is skipped for
    // other kinds of key, so the import needs a check of its own.
    KV_TRY(SkfVerifyCachedPin(container.slot, container.app, SLOT_OP_DECRYPT));
    return CallSlotSKeyImport(container.cnt, &info, wrapped, wrappedLen, &key.tokenKey);
}

}  // namespace

u32 SkfNewSessionKeyHandle(const SkfSessionKeyRecord& key, HANDLE* out) {
    // `key` must already be on the token. Callers leave its destruction to this function: a guard
    // of their own, still armed during the call, would destroy the key twice.
    ScopeExit destroy([&key] { CallSlotSKeyDestroy(key.tokenKey.cnt, key.tokenKey.keyId); });
    KV_TRY(SkfNewHandle(key, out));
    destroy.Dismiss();
    return 0;
}

u32 SkfImportPlainKey(SlotId slot, const SkfCipher& cipher, ByteSpan key, SlotSKeyHandle& out) {
    // A plain key has no wrapping key, hence the 0. It goes in by slot, where a wrapped one goes
    // in by container.
    const SlotSKeyInfo info = KeyInfo(SLOT_SKEY_PLAIN, 0, cipher);
    return CallSlotSKeyImport(slot, &info, key.data(), Size32(key), &out);
}

u32 SkfSetIv(const BLOCKCIPHERPARAM& param, SlotSKeyOpParams& operation) {
    // The length comes from the caller, so it is bounded before it counts the bytes to copy. A
    // length of 0 is accepted and leaves `operation.iv` as it was.
    if (param.IVLen > MAX_IV_LEN) return SAR_INVALIDPARAMERR;
    operation.ivLen = param.IVLen;
    std::copy_n(param.IV, operation.ivLen, operation.iv);
    return 0;
}

u32 SkfCryptWhole(const SlotSKeyHandle& key, ByteSpan in, u8* out, u32& outLen) {
    u32 head = outLen;
    KV_TRY(CallSlotSKeyOperationUpdate(key.cnt, key.keyId, in.data(), Size32(in), out, &head));
    // The final step gets the room that the update left. With 64 bytes of room and 48 written,
    // `tail` goes in as 16; if 16 come back, `outLen` becomes 64. When either step fails, `outLen`
    // is unchanged.
    u32 tail = outLen - head;
    KV_TRY(CallSlotSKeyOperationFinal(key.cnt, key.keyId, out + head, &tail));
    outLen = head + tail;
    return 0;
}

ULONG DEVAPI SKF_RSAExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, const RSAPUBLICKEYBLOB* pPubKey,
                                     BYTE* pbData, ULONG* pulDataLen, HANDLE* phSessionKey) {
    if (!pPubKey || !pulDataLen || !phSessionKey) return SAR_INVALIDPARAMERR;
    // The key is made only when its wrapping can be handed out. A wrapping is as long as the modulus.
    KvKeyRecord wrapKey{};
    KV_TRY(SkfPublicBlobToKeyRecord(*pPubKey, wrapKey));
    // For a 2048-bit modulus, a null `pbData` and a buffer of 128 bytes both set `*pulDataLen` to
    // 256; the first gets SAR_OK, the second SAR_BUFFER_TOO_SMALL. Neither answer depends on the
    // container handle or the algorithm.
    if (!pbData || *pulDataLen < wrapKey.keyLen) {
        *pulDataLen = wrapKey.keyLen;
        return pbData ? SAR_BUFFER_TOO_SMALL : SAR_OK;
    }
    return SkfCall<SkfContainerRecord>(hContainer, [&](const auto& container) -> u32 {
        SkfSessionKeyRecord key{container};
        KV_TRY(SkfSplitSgdCipherId(ulAlgId, key.cipher));
        KV_TRY(CreateWrapped(container.cnt, *pPubKey, key, pbData, AsU32(pulDataLen)));
        return SkfNewSessionKeyHandle(key, phSessionKey);
    });
}

ULONG DEVAPI SKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, const ECCPUBLICKEYBLOB* pPubKey,
                                     ECCCIPHERBLOB* pData, HANDLE* phSessionKey) {
    return SkfCall<SkfContainerRecord>(hContainer, [&](const auto& container) -> u32 {
        SkfSessionKeyRecord key{container};
        KV_TRY(SkfSplitSgdCipherId(ulAlgId, key.cipher));
        if (!pPubKey || !pData || !phSessionKey) return SAR_INVALIDPARAMERR;
        // The cipher text is as long as the key, and the size of the blob struct allows for the
        // parts around it. `pData` comes without a length, so nothing here can tell how much room
        // the caller left for the cipher text.
        Bytes wrapped(sizeof(ECCCIPHERBLOB) + key.cipher.keyLen);
        u32 wrappedLen = Size32(wrapped);
        KV_TRY(CreateWrapped(container.cnt, *pPubKey, key, wrapped.data(), &wrappedLen));
        // Covers the conversion only. It is dismissed before SkfNewSessionKeyHandle, which
        // destroys the key itself on failure.
        ScopeExit destroy([&key] { CallSlotSKeyDestroy(key.tokenKey.cnt, key.tokenKey.keyId); });
        KV_TRY(SkfRawToEccCipherBlob(ByteSpan(wrapped).first(wrappedLen), *pData));
        destroy.Dismiss();
        return SkfNewSessionKeyHandle(key, phSessionKey);
    });
}

ULONG DEVAPI SKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, const BYTE* pbWrapedData, ULONG ulWrapedLen,
                                  HANDLE* phKey) {
    if (!pbWrapedData || ulWrapedLen == 0 || !phKey) return SAR_INVALIDPARAMERR;
    return SkfCall<SkfContainerRecord>(hContainer, [&](const auto& container) -> u32 {
        SkfSessionKeyRecord key{container};
        KV_TRY(SkfSplitSgdCipherId(ulAlgId, key.cipher));
        KV_TRY(ImportWrapped(container, {pbWrapedData, ulWrapedLen}, key));
        return SkfNewSessionKeyHandle(key, phKey);
    });
}

ULONG DEVAPI SKF_SetSymmKey(DEVHANDLE hDev, const BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey) {
    if (!pbKey || !phKey) return SAR_INVALIDPARAMERR;
    return SkfCall<SkfDeviceRecord>(hDev, [&](const auto& dev) -> u32 {
        u32 cosType = 0;
        KV_TRY(SkfGetCosType(dev.slot, cosType));
        SkfSessionKeyRecord key{dev};
        KV_TRY(SkfSplitSgdCipherId(ulAlgID, key.cipher));
        // `pbKey` has no length of its own: the algorithm decides how many bytes are read, for
        // example 16 for SM4.
        const ByteSpan bytes(pbKey, key.cipher.keyLen);

        // The answer to the token's challenge is computed without a command that could come between the two.
        const SkfSoftCipherConfig& soft = SkfGetSoftCipherConfig();
        // The algorithm must equal the configured one exactly, mode included. The key goes to the
        // token in either case; `software` only adds a copy of it to the record.
        key.software = cosType == TOKEN_COS_SINGLE_APP && soft.software && ulAlgID == soft.algId &&
                       key.cipher.mode == SLOT_SKEY_MODE_ECB;
        if (key.software) std::ranges::copy(bytes, key.key.begin());
        KV_TRY(SkfImportPlainKey(dev.slot, key.cipher, bytes, key.tokenKey));
        return SkfNewSessionKeyHandle(key, phKey);
    });
}
