#include "common/secret.h"

#include <cstring>

void KvSecureFill(void* buf, u8 value, u32 len) {
    if (!buf || len == 0) return;
    do {
        std::memset(buf, value, len);
        // Reading one byte back keeps only that byte's store alive; the barrier keeps them all.
        __asm__ __volatile__("" : : "r"(buf) : "memory");
    } while (*static_cast<volatile u8*>(buf) != value);
}

u32 KvSecureZero(void* buf, u32 len) {
    KvSecureFill(buf, 0, len);
    return 0;
}

bool KvConstantTimeEqual(ByteSpan a, ByteSpan b) {
    if (a.size() != b.size()) return false;
    volatile int difference = 0;
    for (size_t i = 0; i < a.size(); ++i) difference = difference | (a[i] ^ b[i]);
    return difference == 0;
}
