/*
 * Shuffles the 256 byte values by the key, then XORs the stream drawn from them over the buffer.
 */
#include "common/crypto/rc4.h"

#include <numeric>
#include <utility>

void KvRc4SetKey(KvRc4State* st, const u8* key, u32 keyLen) {
    *st = {};
    std::iota(st->s.begin(), st->s.end(), u8{0});
    u8 j = 0;
    for (size_t i = 0; i < st->s.size(); ++i) {
        j = static_cast<u8>(j + st->s[i] + key[i % keyLen]);
        std::swap(st->s[i], st->s[j]);
    }
}

void KvRc4Crypt(KvRc4State* st, u8* buf, u32 len) {
    for (u8& byte : MutableByteSpan(buf, len)) {
        // Both indices are bytes and wrap at 256, staying inside the table.
        ++st->x;
        st->y = static_cast<u8>(st->y + st->s[st->x]);
        std::swap(st->s[st->x], st->s[st->y]);
        byte ^= st->s[static_cast<u8>(st->s[st->x] + st->s[st->y])];
    }
}
