#include "common/hex.h"

#include "common/text.h"

u8 KvHexDigitValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<u8>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<u8>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<u8>(c - 'A' + 10);
    return 0;
}

u32 KvHexToBytes(const char* hex, u8* out) {
    if (!out) return 0;
    const u32 count = (KvStrLenA(hex) + 1) / 2;
    // After an odd last digit comes the NUL, which counts as 0.
    for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<u8>(KvHexDigitValue(hex[2 * i]) << 4 | KvHexDigitValue(hex[2 * i + 1]));
    }
    return count;
}

u32 KvBytesToHex(const u8* data, u32 len, char* out) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    if (!out) return 0;
    if (!data) len = 0;
    for (const u8 byte : ByteSpan(data, len)) {
        *out++ = kDigits[byte >> 4];
        *out++ = kDigits[byte & 0x0F];
    }
    *out = '\0';
    return 2 * len;
}

u32 KvBytesToHexTrimmed(const u8* data, u32 len, char* out) {
    for (; data && len != 0 && *data == 0; --len) ++data;
    return KvBytesToHex(data, len, out);
}

namespace {

u32 KvBytesToHexSized(const u8* data, u32 len, char* out, u32& outLen) {
    const u32 needed = 2 * len + 1;
    const bool fits = outLen >= needed;
    outLen = needed;
    if (!fits) return KV_E_BUFFER_TOO_SMALL;
    KvBytesToHex(data, len, out);
    return 0;
}

}  // namespace

u32 KvBytesToHexChecked(const u8* data, u32 len, char* out, u32* outLen) {
    if (!data || len == 0 || len > UINT32_MAX / 2 || !outLen) return KV_E_INVALID_PARAM;
    return KvBytesToHexSized(data, len, out, *outLen);
}
