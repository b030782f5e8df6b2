#include "common/random.h"

#include <openssl/rand.h>

u32 KvGenRandom(u8* buf, u32 len) {
    if (!buf || len == 0) return 0;
    return RAND_bytes(buf, static_cast<int>(len)) == 1 ? 0 : KV_E_RANDOM_FAILED;
}

u32 KvGenRandomNonZero(u8* buf, u32 len) {
    KV_TRY(KvGenRandom(buf, len));
    for (u32 i = 0; buf && i < len; ++i) {
        while (buf[i] == 0) KV_TRY(KvGenRandom(&buf[i], 1));
    }
    return 0;
}
