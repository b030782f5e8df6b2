// Encrypting with a container's public key, and decrypting with its private key.
#include "common/crypto/padding.h"
#include "common/output.h"
#include "common/secret.h"
#include "slot/call.h"
#include "slot/sm2_order.h"

namespace {

class AlgWord {
public:
    explicit AlgWord(u32 word) : word_(word) {}

    [[nodiscard]] bool IsValid() const { return IsRaw() || word_ <= kFlagMask; }
    [[nodiscard]] bool IsRaw() const { return (word_ & SLOT_CRYPT_RAW) != 0; }
    [[nodiscard]] u32 Flag() const { return word_ & kFlagMask; }

private:
    static constexpr u32 kFlagMask = 0xFF;

    u32 word_;
};

struct Decryption {
    const TokenContext& token;
    CntRef cnt;
    u32 keySpec;
    AlgWord alg;

    u32 Run(ByteSpan in, u8* out, u32* outLen) const {
        return token.driver.CntDec(cnt.slot, cnt.app, cnt.index, keySpec, alg.Flag(), in.data(), Size32(in), out,
                                   outLen);
    }
    u32 Run(ByteSpan in, SecretBytes& plain) const {
        u32 len = Size32(plain);
        KV_TRY(Run(in, plain.data(), &len));
        plain.resize(len);
        return 0;
    }
};

// Only the decryption itself tells the length, so a size query runs it too.
u32 DecryptRsa(const Decryption& decryption, u32 modulusLen, ByteSpan in, u8* out, u32* outLen) {
    SecretBytes plain(KV_RSA_MAX_BYTES);
    KV_TRY(decryption.Run(in, plain));
    u32 len = Size32(plain);
    if (!decryption.alg.IsRaw()) {
        KV_TRY(KvUnpadBlock(plain.data(), len, KV_PAD_PKCS1_TYPE2, modulusLen, plain.data(), &len));
    }
    return KvGetBytesOut(plain.data(), len, out, outLen);
}

// The key takes each part of a message only once, so nothing is sent before the output is known to fit.
u32 DecryptSm2(const Decryption& decryption, ByteSpan in, u8* out, u32* outLen) {
    u32 needed = 0;
    KV_TRY(decryption.Run(in, nullptr, &needed));
    if (!out || *outLen < needed) return KvClaimOutput(needed, out, outLen);

    // Never empty: a NULL output would only ask for the length again.
    SecretBytes plain(std::max(needed, 1U));
    u32 result = decryption.Run(in, plain);
    const bool wholeMessage = decryption.alg.Flag() == SLOT_CRYPT_FINAL && needed + kSm2CipherOverhead == in.size();
    if (wholeMessage && MayNeedOtherOrder(result, Size32(in))) {
        KV_TRY(SlotCachePinVerifyEx(decryption.cnt.AppHandle(), 1));
        result = decryption.Run(InOtherOrder(decryption.token, in), plain);
    }
    KV_TRY(result);
    return KvGetBytesOut(plain, out, outLen);
}

}  // namespace

u32 KV_API SlotCntEnc(SlotCntHandle cnt, u32 keySpec, u32 algWord, const u8* in, u32 inLen, u8* out, u32* outLen) {
    const CntRef ref(cnt);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    const AlgWord alg(algWord);
    if (!IsKeySpec(keySpec) || !alg.IsValid() || !Given(in, inLen) || !outLen) return SLOT_E_INVALID_PARAM;
    return token->driver.CntEnc(ref.slot, ref.app, ref.index, keySpec, alg.Flag(), alg.IsRaw(), in, inLen, out, outLen);
}

u32 KV_API SlotCntDec(SlotCntHandle cnt, u32 keySpec, u32 algWord, const u8* in, u32 inLen, u8* out, u32* outLen) {
    const CntRef ref(cnt);
    TokenLease token;
    KV_TRY(AcquireInSession(token, ref.slot));
    const Decryption decryption{*token, ref, keySpec, AlgWord(algWord)};
    if (!IsKeySpec(keySpec) || !decryption.alg.IsValid() || (!in && inLen != 0) || !outLen) return SLOT_E_INVALID_PARAM;
    KvKeyRecord key{};
    KV_TRY(token->driver.CntReadPubKey(ref.slot, ref.app, ref.index, keySpec, &key));
    return key.keyType == KV_KEY_RSA ? DecryptRsa(decryption, key.keyLen, {in, inLen}, out, outLen)
                                     : DecryptSm2(decryption, {in, inLen}, out, outLen);
}
