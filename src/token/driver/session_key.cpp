#include "token/driver/session_key.h"

#include "common/crypto/rsa.h"
#include "common/crypto/sm2.h"
#include "common/output.h"
#include "common/random.h"
#include "token/driver/application.h"
#include "token/driver/key_operations.h"
#include "token/driver/session_record.h"
#include "token/fs/container_table.h"

static_assert(sizeof(SlotSKeyInfo) == 256 && offsetof(SlotSKeyInfo, algorithm) == 16);

namespace {

// The room asked for besides the key itself. It is more than the ciphertext takes.
constexpr u32 kSm2WrapRoom = 114;

u32 TokWrapSessionKey(const KvKeyRecord& pub, ByteSpan key, u8* out, u32* outLen) {
    const bool rsa = pub.keyType == KV_KEY_RSA && KvRsaIsModulusLength(pub.keyLen);
    if (!rsa && pub.keyType != KV_KEY_SM2) return SLOT_E_INVALID_PARAM;
    KV_TRY(KvClaimOutput(rsa ? pub.keyLen : Size32(key) + kSm2WrapRoom, out, outLen, SLOT_E_BUFFER_TOO_SMALL));
    if (!out) return 0;
    if (rsa) return TokRsaEncrypt(pub, key, out);
    return KvSm2EncryptC1C3C2(pub.sm2.x, pub.sm2.y, key.data(), Size32(key), out, outLen);
}

}  // namespace

u32 KV_API DrvSKeyCreate(u32 slot, u32 app, u32 owner, u32 alg, u32 /*mode*/, const KvKeyRecord* pub, u8* wrapped,
                         u32* wrappedLen, u32* id) {
    SessionKeyAlg info{};
    KV_TRY(TokSKeyAlgInfo(alg, &info));
    SessionKeyRecord* record = nullptr;
    u32 freeId = 0;
    KV_TRY(TokFindFreeSessionKey(slot, app, &record, &freeId));

    SecretBytes key(info.keyLen);
    KV_TRY(KvGenRandom(key.data(), Size32(key)));
    *id = 0;
    if (pub) {
        KV_TRY(TokWrapSessionKey(*pub, key, wrapped, wrappedLen));
        if (!wrapped) return 0;  // a size query makes no key
    }
    TokFillSessionKey(*record, app, owner, alg, key);
    *id = freeId;
    return 0;
}

u32 KV_API DrvSKeyExport(u32 slot, u32 app, u32 owner, u32 id, u32 alg, const KvKeyRecord* pub, u8* out, u32* outLen) {
    SessionKeyRecord* record = nullptr;
    KV_TRY(TokFindSessionKey(slot, app, owner, id, &record));
    if (record->alg != alg) return SLOT_E_BAD_SKEY;
    if (record->keyLen == 0) return SLOT_E_NOT_SUPPORTED;
    return TokWrapSessionKey(*pub, ByteSpan(record->key).first(record->keyLen), out, outLen);
}

u32 KV_API DrvSKeyImport(u32 slot, u32 app, u32 owner, const SlotSKeyInfo* info, const u8* key, u32 keyLen, u32* id) {
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetAppContext(slot, app, &fs));
    if (info->kind != SLOT_SKEY_PLAIN && info->kind != SLOT_SKEY_DRIVER) return SLOT_E_INVALID_PARAM;
    if (owner != SLOT_CNT_NONE) {
        if (!IsKeySpec(info->wrapKeySpec)) return SLOT_E_INVALID_PARAM;
        TokPrivateKey ownerKey{};
        KV_TRY(TokGetCntPrivateKey(slot, app, owner, info->wrapKeySpec, &ownerKey));
    }
    // The card cannot unwrap a session key by itself.
    if (info->kind == SLOT_SKEY_DRIVER) return KV_E_BAD_DATA;

    SessionKeyAlg alg{};
    KV_TRY(TokSKeyAlgInfo(info->algorithm, &alg));
    if (keyLen != alg.keyLen) return SLOT_E_INVALID_PARAM;
    SessionKeyRecord* record = nullptr;
    KV_TRY(TokFindFreeSessionKey(slot, app, &record, id));
    TokFillSessionKey(*record, app, owner, alg.id, {key, keyLen});
    return 0;
}

u32 KV_API DrvSKeyDestroy(u32 slot, u32 app, u32 owner, u32 id) {
    SessionKeyRecord* record = nullptr;
    KV_TRY(TokFindSessionKey(slot, app, owner, id, &record));
    TokClearSessionKey(*record);
    return 0;
}

u32 KV_API DrvSKeyFind(u32 slot, u32 app, u32 /*owner*/, const SlotSKeyInfo* info, u32* /*id*/) {
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetAppContext(slot, app, &fs));
    return info->kind == SLOT_SKEY_DRIVER ? KV_E_BAD_DATA : SLOT_E_INVALID_PARAM;
}
