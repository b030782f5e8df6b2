// SM2 key agreement (GM/T 0003.3). The card does the arithmetic and keeps the agreed key.
#include "token/card/key_commands.h"
#include "token/driver/key_operations.h"
#include "token/driver/session_key.h"
#include "token/driver/session_record.h"

namespace {

// *file is written even for an RSA key, which then ends in SLOT_E_NOT_FOUND, so a caller must
// check the result before it uses the file.
u32 FindSm2Key(u32 slot, u32 app, u32 index, u32 keySpec, u16* file) {
    TokPrivateKey key{};
    KV_TRY(TokGetCntPrivateKey(slot, app, index, keySpec, &key));
    *file = key.file;
    return key.algorithm == SLOT_CNT_ALG_ECC ? 0 : SLOT_E_NOT_FOUND;
}

// Runs the step in which the card agrees on a key, and gives that key a record.
template <class Step>
u32 Agree(u32 slot, u32 app, u32 owner, KvCipherAlgId alg, u32* id, Step step) {
    SessionKeyRecord* record = nullptr;
    u32 freeId = 0;
    // The free record and the algorithm are looked up before the card does anything. If either
    // lookup fails, the step does not run and no agreed key is left without a record.
    KV_TRY(TokFindFreeSessionKey(slot, app, &record, &freeId));
    SessionKeyAlg info{};
    KV_TRY(TokSKeyAlgInfo(alg, &info));
    // A failed step returns here, before the record is filled and *id is written.
    KV_TRY(step(info.cardCode));
    TokFillSessionKey(*record, app, owner, alg, {});
    *id = freeId;
    return 0;
}

}  // namespace

// Takes no session key record, as nothing is agreed yet. The agreement id handed back is simply
// the algorithm, checked here against the ones that TokSKeyAlgInfo knows.
u32 KV_API DrvSm2KeyAgreeGenData(u32 slot, u32 app, u32 index, u32 keySpec, u32 alg, u32 /*mode*/, const u8* userId,
                                 u32 userIdLen, KvKeyRecord* tempPubOut, u32* agreementId) {
    u16 file = 0;
    KV_TRY(FindSm2Key(slot, app, index, keySpec, &file));
    SessionKeyAlg info{};
    KV_TRY(TokSKeyAlgInfo(alg, &info));
    KV_TRY(CosSm2AgreeGenData(slot, info.cardCode, file, {userId, userIdLen}, tempPubOut));
    *agreementId = alg;
    return 0;
}

// The answering side makes its temporary key and agrees in one card command, so this call does
// take a record. Its owner is the container's index.
u32 KV_API DrvSm2KeyAgreeGenDataAndKey(u32 slot, u32 app, u32 index, u32 keySpec, u32 alg, u32 /*mode*/,
                                       const u8* sponsorId, u32 sponsorIdLen, const u8* userId, u32 userIdLen,
                                       const KvKeyRecord* sponsorPub, const KvKeyRecord* sponsorTempPub,
                                       KvKeyRecord* tempPubOut, u32* id) {
    u16 file = 0;
    KV_TRY(FindSm2Key(slot, app, index, keySpec, &file));
    return Agree(slot, app, index, alg, id, [&](u8 cardCode) {
        return CosSm2AgreeGenDataAndKey(slot, cardCode, file, {sponsorId, sponsorIdLen}, {userId, userIdLen},
                                        *sponsorPub, *sponsorTempPub, tempPubOut);
    });
}

u32 KV_API DrvSm2KeyAgreeGenKey(u32 slot, u32 app, u32 owner, u32 alg, const u8* peerId, u32 peerIdLen,
                                const KvKeyRecord* pub, const KvKeyRecord* tempPub, u32* id) {
    // Checked before Agree, because the step dereferences both public keys.
    if (!peerId || !pub || !tempPub) return SLOT_E_INVALID_PARAM;
    return Agree(slot, app, owner, alg, id, [&](u8 cardCode) {
        return CosSm2AgreeGenKey(slot, cardCode, {peerId, peerIdLen}, *pub, *tempPub);
    });
}
