#include "common/memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

u32 KvMemCopyChecked(void* dst, u32 dstLen, const void* src, u32 len) {
    if (len == 0) return 0;
    if (!dst) return KV_E_INVALID_PARAM;
    if (KvMemMove(dst, dstLen, src, len)) return 0;
    std::memset(dst, 0, dstLen);
    return src ? KV_E_BAD_LENGTH : KV_E_BAD_DATA;
}

bool KvMemCopy(void* dst, u32 dstLen, const void* src, u32 len) {
    return KvMemCopyChecked(dst, dstLen, src, len) == 0;
}

bool KvMemMove(void* dst, u32 dstLen, const void* src, u32 len) {
    if (len == 0) return true;
    if (!dst || !src || dstLen < len) return false;
    std::memmove(dst, src, len);
    return true;
}

int KvMemCompare(const void* a, u32 aLen, const void* b, u32 bLen) {
    const ByteSpan left(static_cast<const u8*>(a), a ? aLen : 0);
    const ByteSpan right(static_cast<const u8*>(b), b ? bLen : 0);
    if (left.empty()) return right.empty() ? 0 : -1;
    if (right.empty()) return 1;
    const auto [l, r] = std::ranges::mismatch(left, right);
    if (l != left.end() && r != right.end()) return *l - *r;
    return static_cast<int>(aLen - bLen);
}

void KvReverseBytes(u8* buf, u32 len) {
    if (buf) std::reverse(buf, buf + len);
}

void KvXorBytes(const u8* src, u8* dst, u32 n) {
    if (!src || !dst) return;
    for (u32 i = 0; i < n; ++i) dst[i] ^= src[i];
}

u32 KvBufferAllocCopy(void** out, const void* src, u32 len) {
    if (!out) return KV_E_INVALID_PARAM;
    void* block = std::calloc(std::max<u32>(len, 1), 1);
    if (!block) return KV_E_NO_MEMORY;
    if (src) std::memcpy(block, src, len);
    *out = block;
    return 0;
}

void KvBufferFree(void** p) {
    if (p) std::free(std::exchange(*p, nullptr));
}
