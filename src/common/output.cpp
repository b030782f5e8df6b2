#include "common/output.h"

#include <cstring>
#include <utility>

u32 KvClaimOutput(u32 needed, const void* out, u32* outLen, u32 tooSmall) {
    if (!outLen) return KV_E_INVALID_PARAM;
    const bool fits = !out || *outLen >= needed;
    *outLen = needed;
    return fits ? 0 : tooSmall;
}

u32 KvGetStringOut(const char* src, u32 srcLen, char* out, u32* outLen) {
    if (srcLen == UINT32_MAX || (!src && srcLen != 0)) return KV_E_INVALID_PARAM;
    KV_TRY(KvClaimOutput(srcLen + 1, out, outLen));
    if (!out) return 0;
    if (srcLen != 0) std::memmove(out, src, srcLen);
    out[srcLen] = '\0';
    return 0;
}

u32 KvGetArrayOut(const void* src, u32 count, void* dst, u32* dstCount, u32 elemSize) {
    const u64 size = u64{count} * elemSize;
    if (!std::in_range<u32>(size)) return KV_E_INVALID_PARAM;
    KV_TRY(KvClaimOutput(count, dst, dstCount));
    if (!dst || size == 0) return 0;
    if (!src) return KV_E_INVALID_PARAM;
    std::memmove(dst, src, static_cast<u32>(size));
    return 0;
}

u32 KvGetBytesOut(const void* src, u32 len, u8* dst, u32* dstLen) {
    return KvGetArrayOut(src, len, dst, dstLen, 1);
}

u32 KvGetBytesOut(ByteSpan src, u8* dst, u32* dstLen, u32 tooSmall) {
    const u32 result = KvGetBytesOut(src.data(), Size32(src), dst, dstLen);
    return result == KV_E_BUFFER_TOO_SMALL ? tooSmall : result;
}
