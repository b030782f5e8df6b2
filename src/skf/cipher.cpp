// Encrypting and decrypting with a session key. All of it runs on the token, but for a software key's encryption.
#include "common/crypto/padding.h"
#include "common/output.h"
#include "skf/call.h"
#include "skf/session_key.h"

namespace {

// Sends the parameters kept in the record, so SKF_Decrypt can start the same operation again
// without the caller's BLOCKCIPHERPARAM.
u32 StartOnToken(const SkfSessionKeyRecord& key) {
    return CallSlotSKeyOperationInit(key.tokenKey.cnt, key.tokenKey.keyId, &key.operation);
}

u32 Start(HANDLE hKey, const BLOCKCIPHERPARAM& param, bool encrypt) {
    if (param.PaddingType > SKF_PADDING_PKCS5) return SAR_INVALIDPARAMERR;
    SlotSKeyOpParams operation{.encrypt = encrypt, .pad = param.PaddingType};
    KV_TRY(SkfSetIv(param, operation));
    return SkfCall<SkfSessionKeyRecord>(hKey, [&](auto& key) {
        operation.algorithm = key.cipher.algorithm;
        operation.mode = key.cipher.mode;
        // Kept for the later calls: the encrypting steps read `pad` from it, and a restart sends
        // it again.
        key.operation = operation;
        // Drops what an unfinished message left behind, which would otherwise be put in front of
        // the new one.
        key.pending = SecretBytes();
        // Only the encryption of a software key runs here; its decryption needs the token's
        // operation like that of other keys.
        return key.software && encrypt ? 0 : StartOnToken(key);
    });
}

u32 UpdateOnToken(const SkfSessionKeyRecord& key, const BYTE* in, u32 inLen, BYTE* out, ULONG* outLen) {
    return CallSlotSKeyOperationUpdate(key.tokenKey.cnt, key.tokenKey.keyId, in, inLen, out, AsU32(outLen));
}

u32 FinishOnToken(const SkfSessionKeyRecord& key, BYTE* out, ULONG* outLen) {
    return CallSlotSKeyOperationFinal(key.tokenKey.cnt, key.tokenKey.keyId, out, AsU32(outLen));
}

u32 CryptWholeOnToken(const SkfSessionKeyRecord& key, ByteSpan in, BYTE* out, ULONG& outLen) {
    // Works on a copy, so after a failure the caller's length is unchanged and SKF_Decrypt can
    // decide what to report.
    u32 length = outLen;
    KV_TRY(SkfCryptWhole(key.tokenKey, in, out, length));
    outLen = length;
    return 0;
}

u32 EncryptBlocks(const SkfSessionKeyRecord& key, ByteSpan blocks, BYTE* out, ULONG& outLen) {
    KV_TRY(KvClaimOutput(Size32(blocks), out, AsU32(&outLen)));
    // A null `out` asks only for the size, which the claim above has dealt with.
    if (!out || blocks.empty()) return 0;
    // ECB links no block to the one before, so a message may be cut at block boundaries, and the
    // pending bytes are all that must be carried from call to call.
    return KvCipherEncryptEcb(key.cipher.algorithm, key.key.data(), blocks.data(), Size32(blocks), out, AsU32(&outLen));
}

// The end of a message. `notWholeBlocks` is the result when it needs a padding that was not asked for.
u32 EncryptLast(const SkfSessionKeyRecord& key, ByteSpan data, BYTE* out, ULONG& outLen, u32 notWholeBlocks) {
    const u32 blockLen = key.cipher.blockLen;
    // Without padding, empty data counts as whole blocks and gives no output.
    if (!key.operation.pad) return data.size() % blockLen == 0 ? EncryptBlocks(key, data, out, outLen) : notWholeBlocks;
    SecretBytes padded(data.begin(), data.end());
    // Always leaves room for padding. With blocks of 16, 20 bytes become 20 - 4 + 16 = 32, and 32
    // bytes become 48, the last block being padding alone.
    padded.resize(data.size() - data.size() % blockLen + blockLen);
    KV_TRY(KvPadBlock(padded.data(), Size32(data), KV_PAD_PKCS5, blockLen, padded.data(), nullptr));
    return EncryptBlocks(key, padded, out, outLen);
}

u32 EncryptPiece(SkfSessionKeyRecord& key, ByteSpan data, BYTE* out, ULONG& outLen) {
    // A copy, so that a size query or a failure leaves the pending bytes untouched and the caller
    // can pass the same data again.
    SecretBytes joined = key.pending;
    joined.insert(joined.end(), data.begin(), data.end());
    // With 5 bytes pending, 30 new ones and blocks of 16, 35 are joined, 32 are encrypted and 3
    // are kept.
    const size_t kept = joined.size() % key.cipher.blockLen;
    KV_TRY(EncryptBlocks(key, ByteSpan(joined).first(joined.size() - kept), out, outLen));
    const ByteSpan rest = ByteSpan(joined).last(kept);
    // A size query must not take in the data, or the call that follows with a buffer would add it
    // twice.
    if (out) key.pending.assign(rest.begin(), rest.end());
    return 0;
}

}  // namespace

ULONG DEVAPI SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam) {
    return Start(hKey, EncryptParam, true);
}

ULONG DEVAPI SKF_Encrypt(HANDLE hKey, const BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                         ULONG* pulEncryptedLen) {
    if (!pbData || !pulEncryptedLen) return SAR_INVALIDPARAMERR;
    return SkfCall<SkfSessionKeyRecord>(hKey, [&](const auto& key) -> u32 {
        const u32 rest = ulDataLen % key.cipher.blockLen;
        // With blocks of 16 and no padding, 20 bytes need 32 and 32 bytes need 32; with padding,
        // 32 bytes need 48. The sum is 64 bits wide because rounding up can pass the 32-bit range:
        // 0xFFFFFFFF would need 0x100000000.
        const u64 needed = u64{ulDataLen} - rest + (rest != 0 || key.operation.pad ? key.cipher.blockLen : 0);
        if (!std::in_range<u32>(needed)) return SAR_INDATALENERR;
        // Answered by arithmetic alone, as is a short buffer below, so the operation started on
        // the token is not used up and the caller can try again.
        if (!pbEncryptedData) return KvClaimOutput(static_cast<u32>(needed), nullptr, AsU32(pulEncryptedLen));
        if (*pulEncryptedLen < needed) {
            *pulEncryptedLen = static_cast<u32>(needed);
            return SAR_BUFFER_TOO_SMALL;
        }

        const ByteSpan data(pbData, ulDataLen);
        if (key.software) return EncryptLast(key, data, pbEncryptedData, *pulEncryptedLen, SAR_INVALIDPARAMERR);
        return CryptWholeOnToken(key, data, pbEncryptedData, *pulEncryptedLen);
    });
}

ULONG DEVAPI SKF_EncryptUpdate(HANDLE hKey, const BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                               ULONG* pulEncryptedLen) {
    return SkfCall<SkfSessionKeyRecord>(hKey, [&](auto& key) -> u32 {
        // Checked inside the frame, so a bad handle is reported before a null argument;
        // SKF_DecryptUpdate answers in the other order.
        if (!pbData || !pulEncryptedLen) return SAR_INVALIDPARAMERR;
        if (key.software) return EncryptPiece(key, {pbData, ulDataLen}, pbEncryptedData, *pulEncryptedLen);
        return UpdateOnToken(key, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen);
    });
}

ULONG DEVAPI SKF_EncryptFinal(HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen) {
    return SkfCall<SkfSessionKeyRecord>(hKey, [&](const auto& key) -> u32 {
        if (!key.software) return FinishOnToken(key, pbEncryptedData, pulEncryptedDataLen);
        if (!pulEncryptedDataLen) return SAR_INDATALENERR;
        // The pending bytes are left in place, so a size query and the call after it see the same
        // data. The next SKF_EncryptInit clears them.
        return EncryptLast(key, key.pending, pbEncryptedData, *pulEncryptedDataLen, SAR_INDATALENERR);
    });
}

ULONG DEVAPI SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam) {
    return Start(hKey, DecryptParam, false);
}

ULONG DEVAPI SKF_Decrypt(HANDLE hKey, const BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                         ULONG* pulDataLen) {
    if (!pbEncryptedData || !pulDataLen) return SAR_INVALIDPARAMERR;
    return SkfCall<SkfSessionKeyRecord>(hKey, [&](const auto& key) -> u32 {
        // The padding is unknown until the data is decrypted, so the answer is the ciphertext's
        // length, which the plain text cannot exceed.
        if (!pbData) return KvClaimOutput(ulEncryptedLen, nullptr, AsU32(pulDataLen));
        const u32 result = CryptWholeOnToken(key, {pbEncryptedData, ulEncryptedLen}, pbData, *pulDataLen);
        // After the restart the caller still gets the short-buffer result, now with a length that
        // is enough for a second call. If the restart fails, its error is returned instead and the
        // length stays as it was.
        if (result == KV_E_BUFFER_TOO_SMALL || result == SLOT_E_BUFFER_TOO_SMALL) {
            // Only the padding tells that the room is short by a few bytes, and by then the operation is used up.
            KV_TRY(StartOnToken(key));
            *pulDataLen = ulEncryptedLen;
        }
        return result;
    });
}

ULONG DEVAPI SKF_DecryptUpdate(HANDLE hKey, const BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                               ULONG* pulDataLen) {
    if (!pbEncryptedData || !pulDataLen) return SAR_INVALIDPARAMERR;
    return SkfCall<SkfSessionKeyRecord>(
        hKey, [&](const auto& key) { return UpdateOnToken(key, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen); });
}

// Nothing of a decryption is buffered in the record, so what is left to give out comes from the
// token's own state.
ULONG DEVAPI SKF_DecryptFinal(HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen) {
    if (!pulDecryptedDataLen) return SAR_INVALIDPARAMERR;
    return SkfCall<SkfSessionKeyRecord>(
        hKey, [&](const auto& key) { return FinishOnToken(key, pbDecryptedData, pulDecryptedDataLen); });
}
