// SM2 key agreement (GM/T 0003.3). The agreed key stays on the key, and is used as a session key.
#include "slot/call.h"
#include "slot/session_key.h"

u32 KV_API SlotSm2KeyAgreeGenData(SlotCntHandle cnt, u32 keySpec, KvCipherAlgId algorithm, u32 mode, const u8* id,
                                  u32 idLen, KvKeyRecord* tempPubOut, SlotSKeyHandle* agreementOut) {
    const CntRef ref(cnt);
    TokenLease token;
    KV_TRY(AcquireInSession(token, ref.slot));
    if (!IsKeySpec(keySpec) || SessionKeyLength(algorithm) == 0 || !IsKeyMode(mode)) return SLOT_E_INVALID_PARAM;
    if (!Given(id, idLen) || !tempPubOut || !agreementOut) return SLOT_E_INVALID_PARAM;
    u32 agreementId = 0;
    KV_TRY(token->driver.Sm2KeyAgreeGenData(ref.slot, ref.app, ref.index, keySpec, algorithm, mode, id, idLen,
                                            tempPubOut, &agreementId));
    *agreementOut = {cnt, agreementId};
    return 0;
}

u32 KV_API SlotSm2KeyAgreeGenDataAndKey(SlotCntHandle cnt, u32 keySpec, KvCipherAlgId algorithm, u32 mode,
                                        const u8* sponsorId, u32 sponsorIdLen, const u8* id, u32 idLen,
                                        const KvKeyRecord* sponsorPub, const KvKeyRecord* sponsorTempPub,
                                        KvKeyRecord* tempPubOut, u32 /*reserved*/, SlotSKeyHandle* out) {
    const CntRef ref(cnt);
    TokenLease token;
    KV_TRY(AcquireInSession(token, ref.slot));
    if (SessionKeyLength(algorithm) == 0) return SLOT_E_INVALID_PARAM;
    if (!Given(sponsorId, sponsorIdLen) || !Given(id, idLen)) return SLOT_E_INVALID_PARAM;
    if (!sponsorPub || !sponsorTempPub || !tempPubOut || !out) return SLOT_E_INVALID_PARAM;
    u32 keyId = 0;
    KV_TRY(token->driver.Sm2KeyAgreeGenDataAndKey(ref.slot, ref.app, ref.index, keySpec, algorithm, mode, sponsorId,
                                                  sponsorIdLen, id, idLen, sponsorPub, sponsorTempPub, tempPubOut,
                                                  &keyId));
    *out = {cnt, keyId};
    return 0;
}

u32 KV_API SlotSm2KeyAgreeGenKey(SlotCntHandle cnt, u32 agreementId, const u8* peerId, u32 peerIdLen,
                                 const KvKeyRecord* peerPub, const KvKeyRecord* peerTempPub, SlotSKeyHandle* out) {
    const CntRef ref(cnt);
    TokenLease token;
    KV_TRY(AcquireInSession(token, ref.slot));
    if (!Given(peerId, peerIdLen) || !peerPub || !peerTempPub || !out) return SLOT_E_INVALID_PARAM;
    u32 keyId = 0;
    KV_TRY(token->driver.Sm2KeyAgreeGenKey(ref.slot, ref.app, ref.index, agreementId, peerId, peerIdLen, peerPub,
                                           peerTempPub, &keyId));
    *out = {cnt, keyId};
    return 0;
}
