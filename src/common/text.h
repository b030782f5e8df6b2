// Bounded string functions. Sizes count characters, the terminating NUL included. A function that writes always
// terminates, and answers whether the whole text fit. Case means the ASCII letters only.
#pragma once

#include <cstdarg>
#include <optional>
#include <string>

#include "common/types.h"

bool KvStrCpyA(char* dst, u32 dstSize, const char* src);
bool KvStrCpyW(char16_t* dst, u32 dstSize, const char16_t* src);
bool KvStrCatA(char* dst, u32 dstSize, const char* src);
bool KvStrCatW(char16_t* dst, u32 dstSize, const char16_t* src);

[[gnu::format(printf, 3, 0)]] bool KvVsnPrintfA(char* dst, u32 dstSize, const char* fmt, va_list args);
[[gnu::format(printf, 3, 4)]] bool KvSnPrintfA(char* dst, u32 dstSize, const char* fmt, ...);
#ifdef _WIN32
// The wide forms do not report truncation. "%ls" takes a wide text.
bool KvVsnPrintfW(char16_t* dst, u32 dstSize, const char16_t* fmt, va_list args);
bool KvSnPrintfW(char16_t* dst, u32 dstSize, const char16_t* fmt, ...);
#endif

// NULL is taken as the empty text.
int KvStrICmpA(const char* a, const char* b);
int KvStrICmpW(const char16_t* a, const char16_t* b);
int KvStrCmpA(const char* a, const char* b);
u32 KvStrLenA(const char* s);

char* KvStrLowerN(char* s, u32 n);

// Reentrant strtok: `str` starts a new text, NULL goes on at the cursor.
char* KvStrTok(char* str, const char* delims, char** cursor);

// The text in a fixed field that came from outside and may lack its NUL.
std::string_view FieldText(std::span<const char> field);

// Nothing when the input is not well-formed UTF-8.
std::optional<std::u16string> KvUtf8ToUtf16(std::string_view text);
