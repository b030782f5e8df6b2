#include "token/driver/session_record.h"

#include <algorithm>

#include "token/driver/application.h"
#include "token/fs/fs_context.h"

namespace {

constexpr u32 kFirstSessionKeyId = 2;
constexpr u8 kAgreedKeyId = 0xFF;

constexpr std::array<SessionKeyAlg, 9> kAlgorithms = {{
    {KV_CIPHER_DES, 8, 1, 8},
    {KV_CIPHER_3DES_2KEY, 16, 0, 8},
    {KV_CIPHER_3DES_3KEY, 24, 2, 8},
    {KV_CIPHER_AES128, 16, 5, 16},
    {KV_CIPHER_AES192, 24, 6, 16},
    {KV_CIPHER_AES256, 32, 7, 16},
    {KV_CIPHER_SSF33, 16, 3, 16},
    {KV_CIPHER_SM1, 16, 4, 16},
    {KV_CIPHER_SM4, 16, 8, 16},
}};

}  // namespace

u32 TokSKeyAlgInfo(KvCipherAlgId id, SessionKeyAlg* alg) {
    const auto* found = std::ranges::find(kAlgorithms, id, &SessionKeyAlg::id);
    if (found == kAlgorithms.end()) return SLOT_E_INVALID_PARAM;
    *alg = *found;
    return 0;
}

u32 TokFindSessionKey(u32 slot, u32 app, u32 owner, u32 id, SessionKeyRecord** key) {
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetAppContext(slot, app, &fs));
    if (id == 0 || id > fs->sessionKeys.size()) return SLOT_E_BAD_HANDLE;
    SessionKeyRecord& record = fs->sessionKeys[id - 1];
    if (!record.inUse || record.app != app || record.owner != owner) return SLOT_E_BAD_SKEY;
    *key = &record;
    return 0;
}

u32 TokFindFreeSessionKey(u32 slot, u32 app, SessionKeyRecord** key, u32* id) {
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetAppContext(slot, app, &fs));
    for (u32 candidate = kFirstSessionKeyId; candidate <= fs->sessionKeys.size(); ++candidate) {
        if (fs->sessionKeys[candidate - 1].inUse) continue;
        *key = &fs->sessionKeys[candidate - 1];
        *id = candidate;
        return 0;
    }
    return SLOT_E_NO_FREE_ENTRY;
}

void TokFillSessionKey(SessionKeyRecord& key, u32 app, u32 owner, KvCipherAlgId alg, ByteSpan bytes) {
    key.inUse = true;
    key.app = app;
    key.owner = owner;
    key.alg = alg;
    std::ranges::copy(bytes, key.key.begin());
    key.keyLen = Size32(bytes);
    key.keyId = bytes.empty() ? kAgreedKeyId : 0;
}
