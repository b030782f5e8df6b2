// The session keys that one process holds for one token. All zeros is the empty table; whoever drops it calls
// TokClearSessionKeys first.
#pragma once

#include "common/crypto/cipher.h"
#include "common/crypto/cipher_context.h"
#include "common/secret.h"
#include "common/types.h"

enum class SessionStage : u32 {
    Idle,
    Started,
    Finished,  // the last step has run, and `carry` is its output, for which the caller had no room
};

// A cipher or MAC operation between its init and its final step.
struct SessionOperation {
    SessionStage stage;
    bool macMode;
    bool encrypt;
    bool padding;
    KvCipherContext* cipherCtx;                 // owned; only for a cipher that runs on the computer
    std::array<u8, kMaxCipherBlockSize> carry;  // input that is held back for the next step
    u32 carryLen;
};

struct SessionKeyRecord {
    bool inUse;
    u32 app;
    u32 owner;
    KvCipherAlgId alg;
    std::array<u8, kMaxCipherKeySize> key;
    u32 keyLen;  // 0 for a key that lives on the card,
    u8 keyId;    // where it goes by this id
    SessionOperation operation;
};

// Key id n is element n - 1. Id 1 is never handed out.
using SessionKeyTable = std::array<SessionKeyRecord, 16>;

inline void TokEndSessionOperation(SessionOperation& operation) {
    if (operation.cipherCtx) KvCipherCtxFree(operation.cipherCtx);
    KvSecureZero(&operation, sizeof(operation));
}

inline void TokClearSessionKey(SessionKeyRecord& key) {
    TokEndSessionOperation(key.operation);
    KvSecureZero(&key, sizeof(key));
}

inline void TokClearSessionKeys(SessionKeyTable& keys) {
    for (SessionKeyRecord& key : keys) TokClearSessionKey(key);
}
