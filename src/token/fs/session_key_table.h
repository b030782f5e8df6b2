// The session keys that one process holds for one token. Plain data: all zeros is the empty table, and whoever drops
// it wipes it.
#pragma once

#include "common/types.h"

inline constexpr u32 kMaxSessionKeyLen = 32;
inline constexpr u32 kMaxSessionBlockLen = 16;

// A cipher or MAC operation between its init and its final step.
struct SessionOperation {
    bool started;
    bool encrypt;
    bool pad;
    u32 mode;
    std::array<u8, kMaxSessionBlockLen> chain;  // the CBC chaining value of a cipher that runs on the computer
    std::array<u8, kMaxSessionBlockLen> carry;  // input that is held back for the next step
    u32 carryLen;
    bool finished;  // the last step has run, and `carry` is its output, for which the caller had no room
};

struct SessionKeyRecord {
    bool inUse;
    u32 app;
    u32 owner;
    u32 alg;
    std::array<u8, kMaxSessionKeyLen> key;
    u32 keyLen;  // 0 for a key that lives on the card,
    u8 keyId;    // where it goes by this id
    SessionOperation operation;
};

// Key id n is element n - 1. Id 1 is never handed out.
using SessionKeyTable = std::array<SessionKeyRecord, 16>;
