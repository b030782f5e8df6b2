// Decrypting with either private key of a container.
#include <climits>

#include "common/output.h"
#include "skf/blobs.h"
#include "skf/call.h"
#include "skf/container.h"
#include "skf/hooks.h"

namespace {

// A missing private half is reported before a wrong algorithm, so a container with only a public
// key gives SAR_KEYNOTFOUNTERR whatever its type. On success, pair also tells the caller the key
// size.
u32 FindPrivateKey(SlotCntHandle cnt, u32 keySpec, u32 algorithm, CntKeyInfo& pair) {
    KV_TRY(SkfGetKeyPairInfo(cnt, keySpec, pair));
    if (!(pair.parts & SLOT_PART_PRIVATE)) return SAR_KEYNOTFOUNTERR;
    return pair.algorithm == algorithm ? 0 : SAR_KEYINFOTYPEERR;
}

u32 Decrypt(const SkfContainerRecord& container, u32 keySpec, ByteSpan in, BYTE* out, ULONG* outLen) {
    // The PIN check comes first and ends the call if it fails, so the private key is not used
    // without it.
    KV_TRY(SkfVerifyCachedPin(container.slot, container.app, SLOT_OP_DECRYPT));
    return CallSlotCntDec(container.cnt, keySpec, SLOT_CRYPT_FINAL, in.data(), Size32(in), out, AsU32(outLen));
}

}  // namespace

ULONG DEVAPI SKF_RSADecrypt(HCONTAINER hContainer, BOOL bSignFlag, const BYTE* pbIn, ULONG ulInLen, BYTE* pbOut,
                            ULONG* pulOutLen) {
    if (!pbIn || !SkfIsRsaBlock(ulInLen) || !pulOutLen) return SAR_INVALIDPARAMERR;
    return SkfCall<SkfContainerRecord>(hContainer, [&](const auto& container) -> u32 {
        const u32 keySpec = SkfKeySpec(bSignFlag);
        CntKeyInfo pair{};
        KV_TRY(FindPrivateKey(container.cnt, keySpec, SLOT_CNT_ALG_RSA, pair));
        // The block must be as long as the modulus: a 2048-bit key takes exactly 256 bytes.
        if (ulInLen != pair.bits / CHAR_BIT) return SAR_KEYINFOTYPEERR;
        return Decrypt(container, keySpec, {pbIn, ulInLen}, pbOut, pulOutLen);
    });
}

ULONG DEVAPI SKF_ECCDecrypt(HCONTAINER hContainer, BOOL bSignFlag, const ECCCIPHERBLOB* pCipherBlob, BYTE* pbPlainText,
                            ULONG* pulPlainTextLen) {
    if (!pCipherBlob || pCipherBlob->CipherLen > kMaxEccCipherLen || !pulPlainTextLen) return SAR_INVALIDPARAMERR;
    return SkfCall<SkfContainerRecord>(hContainer, [&](const auto& container) -> u32 {
        const u32 keySpec = SkfKeySpec(bSignFlag);
        CntKeyInfo pair{};
        KV_TRY(FindPrivateKey(container.cnt, keySpec, SLOT_CNT_ALG_ECC, pair));
        TokenInfo token{};
        KV_TRY(CallSlotGetTokenInfo(container.slot, &token));
        // The first check keeps to the fixed bound of this interface, and this one to the limit of
        // the token at hand.
        if (pCipherBlob->CipherLen > token.maxEccBufferSize) return SAR_INVALIDPARAMERR;
        // SM2 plain text is as long as the CipherLen bytes of the cipher text, so the size is
        // known without decrypting. A size query or a short buffer is therefore answered here,
        // before the PIN check in Decrypt.
        if (!pbPlainText || *pulPlainTextLen < pCipherBlob->CipherLen) {
            return KvClaimOutput(pCipherBlob->CipherLen, pbPlainText, AsU32(pulPlainTextLen));
        }
        Bytes raw;
        KV_TRY(SkfEccCipherBlobToRaw(*pCipherBlob, raw));
        return Decrypt(container, keySpec, raw, pbPlainText, pulPlainTextLen);
    });
}
