// The RC4 stream cipher, on a state that the caller holds (in a Secret<>).
#pragma once

#include "common/types.h"

struct KvRc4State {
    u8 x;
    u8 y;
    std::array<u8, 256> s;
};

// The key has at least one byte.
void KvRc4SetKey(KvRc4State* st, const u8* key, u32 keyLen);
// Works in place; consecutive calls continue the stream.
void KvRc4Crypt(KvRc4State* st, u8* buf, u32 len);
