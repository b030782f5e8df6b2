#include "ui/debug_print.h"

#include <cstdarg>

#include "common/os/win32.h"
#include "common/text.h"

namespace {

// What wvsprintfW writes at most, with the terminator.
constexpr u32 kMaxLine = 1025;

}  // namespace

void UIDebugPrintW(const wchar_t* format, ...) {
    wchar_t line[kMaxLine + 1] = {};
    va_list args;
    va_start(args, format);
    wvsprintfW(line, format, args);
    va_end(args);
    line[wcslen(line)] = L'\n';
    OutputDebugStringW(line);
}

void UIDebugPrintA(const char* format, ...) {
    char line[kMaxLine + 1];
    va_list args;
    va_start(args, format);
    KvVsnPrintfA(line, kMaxLine, format, args);
    va_end(args);
    KvStrCatA(line, sizeof(line), "\n");
    OutputDebugStringA(line);
}
