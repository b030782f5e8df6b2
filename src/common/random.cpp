#include "common/random.h"

#include "common/crypto/random_bytes.h"

u32 KvGenRandom(u8* buf, u32 len) {
    return buf && len != 0 ? KvRandomBytesSeeded(buf, len) : 0;
}

u32 KvGenRandomNonZero(u8* buf, u32 len) {
    KV_TRY(KvGenRandom(buf, len));
    for (u32 i = 0; buf && i < len; ++i) {
        while (buf[i] == 0) KV_TRY(KvRandomBytes(&buf[i], 1));
    }
    return 0;
}
