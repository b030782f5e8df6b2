// What the methods for session keys, for their ciphers and for key agreement share.
#pragma once

#include "common/types.h"
#include "token/fs/session_key_table.h"

struct SessionKeyAlg {
    KvCipherAlgId id;
    u32 keyLen;
    u8 cardCode;
    u32 blockLen;
};

// SLOT_E_INVALID_PARAM for an algorithm that the card does not know.
u32 TokSKeyAlgInfo(KvCipherAlgId id, SessionKeyAlg* alg);

// SLOT_E_BAD_SKEY unless the key is in use and belongs to this application and owner.
u32 TokFindSessionKey(u32 slot, u32 app, u32 owner, u32 id, SessionKeyRecord** key);

// A record that is not in use, and its id. It stays free until it is filled.
u32 TokFindFreeSessionKey(u32 slot, u32 app, SessionKeyRecord** key, u32* id);
// Empty `bytes` stand for the key that the card has agreed on.
void TokFillSessionKey(SessionKeyRecord& key, u32 app, u32 owner, KvCipherAlgId alg, ByteSpan bytes);
