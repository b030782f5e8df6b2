// The default steps for a hash that is not finished yet: the key signs it, or the computer checks a signature of it.
#include "common/byte_cursor.h"
#include "common/crypto/hash.h"
#include "common/crypto/rsa.h"
#include "common/crypto/sm2.h"
#include "common/text.h"
#include "token/card/default_steps.h"
#include "token/card/sign_commands.h"
#include "token/confirmation.h"
#include "token/hash_record.h"

namespace {

// Brings a fresh hash to where the part's data begins.
u32 ResumeHash(KvHashContext* hash, const KvKeyRecord& pub, const HashSignPart& part) {
    if (part.tokenOffset != kNoTokenOffset) return KvHashSetState(hash, part.state, part.tokenOffset);
    if (pub.keyType != KV_KEY_SM2 || part.useSm2Z != 1) return 0;
    if (part.signerIdLen > sizeof(part.signerId)) return SLOT_E_INVALID_PARAM;
    std::array<u8, kSm3DigestSize> z{};
    KV_TRY(KvSm2ZDigest({part.signerId, part.signerIdLen}, pub.sm2.x, pub.sm2.y, z.data()));
    return KvHashUpdate(hash, z);
}

// Appends the digest to `out`.
u32 FinishDigest(const KvKeyRecord& pub, const HashSignPart& part, Bytes* out) {
    KvHashPtr hash;
    KV_TRY(KvHashInit(Out(hash), nullptr, part.tokenAlg));
    KV_TRY(ResumeHash(hash.get(), pub, part));
    KV_TRY(KvHashUpdate(hash.get(), ByteSpan(part.data, part.dataLen)));
    u32 size = 0;
    KV_TRY(KvHashGetInfo(hash.get(), nullptr, nullptr, &size));
    out->resize(out->size() + size);
    return KvHashFinal(hash.get(), std::span(*out).last(size).data());
}

}  // namespace

u32 KV_API CosSignWithConfirmation(u32 slot, u32 keyFid, u32 keyAlg, u32 hashCode, const HashSignPart* part, u8* sig,
                                   u32* sigLen) {
    const std::string_view text = FieldText(part->displayText);
    Confirmation confirmation(slot, UI_OP_SIGN, 0, text.empty() ? 0 : 1, text);
    KV_TRY(confirmation.Open());
    const u32 sent =
        CosSendSignData(slot, static_cast<u16>(keyFid), keyAlg, static_cast<u8>(hashCode), *part, sig, sigLen);
    KV_TRY(confirmation.Finish(sent, {Sw::ConfirmSign, Sw::ConfirmTransaction}, sig, sigLen));
    return *sigLen != 0 ? 0 : COS_E_BAD_ANSWER;
}

u32 KV_API CosVerifyRsa(u32 /*slot*/, const KvKeyRecord* pub, const HashSignPart* part, const u8* sig, u32 sigLen) {
    if (sigLen != pub->keyLen) return KV_E_VERIFY_FAILED;
    if (pub->rsa.eLen > sizeof(pub->rsa.e)) return SLOT_E_INVALID_PARAM;
    Bytes digestInfo(kMaxDigestInfoPrefixSize);
    digestInfo.resize(KvGetDigestInfoPrefix(part->tokenAlg, digestInfo.data()));
    KV_TRY(FinishDigest(*pub, *part, &digestInfo));
    const u32 result = KvRsaVerifyExact(pub->keyLen, pub->rsa.n, pub->rsa.e, pub->rsa.eLen, digestInfo, {sig, sigLen});
    // Nearly every wrong signature opens to a malformed block.
    return result == KV_E_BAD_DATA ? KV_E_VERIFY_FAILED : result;
}

u32 KV_API CosVerifySm2(u32 /*slot*/, const KvKeyRecord* pub, const HashSignPart* part, const u8* sig, u32 sigLen) {
    if (sigLen != kSm2SignatureSize) return KV_E_VERIFY_FAILED;
    Bytes digest;
    KV_TRY(FinishDigest(*pub, *part, &digest));
    if (digest.size() != kSm2Size) return SLOT_E_INVALID_PARAM;
    return KvSm2VerifyHash(pub->sm2.x, pub->sm2.y, digest.data(), sig, sig + kSm2Size);
}
