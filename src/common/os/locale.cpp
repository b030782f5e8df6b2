// The system's language and code page.
#include <cstdio>
#include <utility>

#include "common/os/system.h"
#include "common/os/win32.h"
#include "common/text.h"

u32 KvGetSystemLangCode(u32* out) {
    if (!out) return KV_E_INVALID_PARAM;
    *out = KvLangCodeOf(GetSystemDefaultLangID());
    return 0;
}

bool KvWideToAnsi(const char16_t* text, char* out, u32 outSize) {
    if (!text || !out || outSize == 0 || !std::in_range<int>(outSize)) return false;
    if (WideCharToMultiByte(CP_ACP, 0, AsWide(text), -1, out, static_cast<int>(outSize), nullptr, nullptr)) return true;
    out[0] = '\0';
    return false;
}

// The wide forms are here because only on Windows does the C runtime format 16-bit text.
bool KvVsnPrintfW(char16_t* dst, u32 dstSize, const char16_t* fmt, va_list args) {
    if (!dst || !fmt || dstSize == 0) return false;
    _vsnwprintf(AsWide(dst), dstSize, AsWide(fmt), args);
    dst[dstSize - 1] = 0;
    return true;
}

bool KvSnPrintfW(char16_t* dst, u32 dstSize, const char16_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const bool valid = KvVsnPrintfW(dst, dstSize, fmt, args);
    va_end(args);
    return valid;
}
