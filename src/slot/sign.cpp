// Signing a hash with a container's key, and checking a signature.
#include <climits>

#include "common/output.h"
#include "common/secret.h"
#include "slot/call.h"
#include "slot/hash.h"
#include "slot/key_record.h"
#include "slot/sign_data.h"

namespace {

// A key that keeps no modes for each pair goes by its features.
u32 QuerySignMode(const TokenContext& token, const CntRef& cnt, u32 keySpec, const CntKeyInfo& pair,
                  SignAbilities& abilities) {
    // Only SLOT_E_NOT_SUPPORTED leads on to the features; success and other errors return at once,
    // and showsDer then keeps its default.
    const u32 result = token.driver.CntGetSignModes(cnt.slot, cnt.app, cnt.index, keySpec, &abilities.modes);
    if (result != SLOT_E_NOT_SUPPORTED) return result;
    CosFeatureRecord* features = nullptr;
    KV_TRY(TokGetCosFeatureRecord(cnt.slot, &features));
    if (!HasScreen(*features)) abilities.modes &= ~SLOT_SIGN_MODE_DISPLAY;
    abilities.showsDer = HasScreen(*features) && pair.algorithm == SLOT_CNT_ALG_ECC && features->flag4b0;
    return 0;
}

u32 SignPart(const TokenContext& token, const CntRef& cnt, u32 keySpec, const HashSignPart& part, u8* sig,
             u32* sigLen) {
    const DriverFunctionList& driver = token.driver;
    if (part.charset != kNoCharset) KV_TRY(driver.SetCharSet(cnt.slot, part.charset));
    // With data, `state` is an intermediate hash state, or empty, and the key hashes the rest
    // itself. Without data, `state` is the finished digest and is signed as it is.
    if (part.data) return driver.CntSignWithConfirmation(cnt.slot, cnt.app, cnt.index, keySpec, &part, sig, sigLen);
    return driver.CntSignHash(cnt.slot, cnt.app, cnt.index, keySpec, part.tokenAlg, part.state, part.stateLen, 0, sig,
                              sigLen);
}

}  // namespace

u32 KV_API SlotCntSignHash(SlotCntHandle cnt, u32 keySpec, SlotHashHandle hash, u8* sig, u32* sigLen) {
    const CntRef ref(cnt);
    TokenLease token;
    KV_TRY(AcquireInSession(token, ref.slot));
    if (!IsKeySpec(keySpec) || !sigLen) return SLOT_E_INVALID_PARAM;

    CntInfoRecord info{};
    KV_TRY(token->driver.CntGetInfo(ref.slot, ref.app, ref.index, &info));
    const CntKeyInfo& pair = KeyInfoOf(info, keySpec);
    // A pair without its private half is refused here, before anything is prepared for signing.
    if (!(pair.parts & SLOT_PART_PRIVATE)) return SLOT_E_KEY_USAGE;
    // The public key is needed for signing too: its type and, for SM2, its coordinates decide what
    // is hashed in front of the data.
    KvKeyRecord key{};
    KV_TRY(token->driver.CntReadPubKey(ref.slot, ref.app, ref.index, keySpec, &key));
    SignAbilities abilities;
    KV_TRY(QuerySignMode(*token, ref, keySpec, pair, abilities));

    HashRecord* record = nullptr;
    KV_TRY(FindHashRecord(*token, hash, &record));
    KV_TRY(PrepareSignData(*record, ref.slot, key, abilities));
    const HashSignPart& part = record->signPart;

    u32 needed = 0;
    // keyLen is in bytes and the hook takes bits: 256 bytes become 2048.
    KV_TRY(CallHook(SlotHookTable.GetSignatureLength, ref.slot, key.keyType, key.keyLen * CHAR_BIT, part.dataType,
                    &needed));
    // Settled before SignPart, so that a caller who asks for the length, or brings too small a
    // buffer, does not make the user confirm a signature.
    if (!sig || *sigLen < needed) return KvClaimOutput(needed, sig, sigLen, SLOT_E_INVALID_PARAM);

    // The driver works on a copy, so *sigLen is not set to a length other than the expected one.
    u32 len = *sigLen;
    KV_TRY(SignPart(*token, ref, keySpec, part, sig, &len));
    if (len != needed) return COS_E_BAD_ANSWER;
    *sigLen = len;
    return 0;
}

u32 KV_API SlotVerifySignHash(SlotId slot, const SlotKeyRecord* key, SlotHashHandle hash, const u8* sig, u32 sigLen) {
    Secret<KvKeyRecord> full;
    // The record is converted first, so that both ways of verifying share the same preparation and
    // checks.
    KV_TRY(SlotKeyRecordToKv(key, full));
    return SlotVerifySignHash2(slot, &full, hash, sig, sigLen);
}

u32 KV_API SlotVerifySignHash2(SlotId slot, const KvKeyRecord* key, SlotHashHandle hash, const u8* sig, u32 sigLen) {
    TokenLease token;
    KV_TRY(token.Acquire(slot));
    HashRecord* record = nullptr;
    KV_TRY(FindHashRecord(*token, hash, &record));
    if (!key || (key->keyType != KV_KEY_RSA && key->keyType != KV_KEY_SM2) || !sig) return SLOT_E_INVALID_PARAM;

    // The sign part is made anew for this key, so a hash that was signed before can be verified
    // through the same handle.
    KV_TRY(PrepareSignData(*record, slot, *key, {}));
    const HashSignPart& part = record->signPart;
    // The same choice as in SignPart: remaining data goes along with the state, and a finished
    // digest goes alone.
    if (part.data) return token->driver.VerifySignHashData(slot, key, &part, sig, sigLen);
    return token->driver.VerifySignHash(slot, key, part.tokenAlg, part.state, part.stateLen, sig, sigLen);
}

u32 KV_API SlotSet2GSignTimeOut(SlotId slot, u32 seconds) {
    TokenLease token;
    KV_TRY(AcquireInSession(token, slot));
    return token->driver.Set2GSignTimeOut(slot, seconds);
}
