#include "common/text.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "common/byte_cursor.h"

namespace {

template <class Char>
std::basic_string_view<Char> TextOrEmpty(const Char* text) {
    return text ? std::basic_string_view<Char>(text) : std::basic_string_view<Char>();
}

template <class Char>
bool Copy(Char* dst, u32 dstSize, const Char* src) {
    if (!dst || !src || dstSize == 0) return false;
    u32 length = 0;
    while (length < dstSize - 1 && src[length] != 0) ++length;
    const bool whole = src[length] == 0;
    std::char_traits<Char>::move(dst, src, length);
    dst[length] = 0;
    return whole;
}

template <class Char>
bool Append(Char* dst, u32 dstSize, const Char* src) {
    if (!dst || !src || dstSize == 0) return false;
    if (*src == 0) return true;
    const auto used = static_cast<u32>(std::find(dst, dst + dstSize, Char{0}) - dst);
    return Copy(dst + used, dstSize - used, src);
}

template <class Char>
int Lower(Char c) {
    const int value = static_cast<std::make_unsigned_t<Char>>(c);
    return value >= 'A' && value <= 'Z' ? value - 'A' + 'a' : value;
}

template <class Char>
int CompareWithoutCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
    const auto [l, r] = std::ranges::mismatch(a, b, {}, Lower<Char>, Lower<Char>);
    return (l == a.end() ? 0 : Lower(*l)) - (r == b.end() ? 0 : Lower(*r));
}

constexpr char32_t kHighSurrogates = 0xD800;
constexpr char32_t kLowSurrogates = 0xDC00;
constexpr char32_t kLastSurrogate = 0xDFFF;
constexpr char32_t kSupplementaryPlanes = 0x10000;
constexpr char32_t kLastCodePoint = 0x10FFFF;

// One character of RFC 3629: neither an over-long form nor a surrogate is accepted.
std::optional<char32_t> ReadUtf8(ByteReader& reader) {
    constexpr char32_t kSmallestOfLength[] = {0, 0, 0x80, 0x800, kSupplementaryPlanes};
    const u8 lead = reader.U8();
    const int length = std::countl_one(lead);
    if (length == 0) return lead;
    if (length == 1 || length > 4) return std::nullopt;
    char32_t point = lead & (0x7Fu >> length);
    for (int i = 1; i < length; ++i) {
        const u8 next = reader.U8();
        if (std::countl_one(next) != 1) return std::nullopt;
        point = point << 6 | (next & 0x3Fu);
    }
    const bool surrogate = point >= kHighSurrogates && point <= kLastSurrogate;
    if (point < kSmallestOfLength[length] || point > kLastCodePoint || surrogate) return std::nullopt;
    return point;
}

}  // namespace

bool KvStrCpyA(char* dst, u32 dstSize, const char* src) {
    return Copy(dst, dstSize, src);
}

bool KvStrCpyW(char16_t* dst, u32 dstSize, const char16_t* src) {
    return Copy(dst, dstSize, src);
}

bool KvStrCatA(char* dst, u32 dstSize, const char* src) {
    return Append(dst, dstSize, src);
}

bool KvStrCatW(char16_t* dst, u32 dstSize, const char16_t* src) {
    return Append(dst, dstSize, src);
}

bool KvVsnPrintfA(char* dst, u32 dstSize, const char* fmt, va_list args) {
    if (!dst || !fmt || dstSize == 0) return false;
    const int length = std::vsnprintf(dst, dstSize, fmt, args);
    if (length < 0) dst[0] = '\0';
    return length >= 0 && static_cast<u32>(length) < dstSize;
}

bool KvSnPrintfA(char* dst, u32 dstSize, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const bool whole = KvVsnPrintfA(dst, dstSize, fmt, args);
    va_end(args);
    return whole;
}

int KvStrICmpA(const char* a, const char* b) {
    return CompareWithoutCase(TextOrEmpty(a), TextOrEmpty(b));
}

int KvStrICmpW(const char16_t* a, const char16_t* b) {
    return CompareWithoutCase(TextOrEmpty(a), TextOrEmpty(b));
}

int KvStrCmpA(const char* a, const char* b) {
    return std::clamp(TextOrEmpty(a).compare(TextOrEmpty(b)), -1, 1);
}

u32 KvStrLenA(const char* s) {
    return Size32(TextOrEmpty(s));
}

char* KvStrLowerN(char* s, u32 n) {
    for (u32 i = 0; s && i < n && s[i] != '\0'; ++i) s[i] = static_cast<char>(Lower(s[i]));
    return s;
}

char* KvStrTok(char* str, const char* delims, char** cursor) {
    if (!cursor || !delims) return nullptr;
    char* token = str ? str : *cursor;
    if (!token) return nullptr;
    token += std::strspn(token, delims);
    char* end = token + std::strcspn(token, delims);
    *cursor = *end == '\0' ? end : end + 1;
    *end = '\0';
    return end == token ? nullptr : token;
}

std::string_view FieldText(std::span<const char> field) {
    return {field.begin(), std::ranges::find(field, '\0')};
}

std::optional<std::u16string> KvUtf8ToUtf16(std::string_view text) {
    std::u16string wide;
    for (ByteReader reader(TextBytes(text)); reader.Remaining() != 0;) {
        const std::optional<char32_t> point = ReadUtf8(reader);
        if (!point) return std::nullopt;
        if (*point < kSupplementaryPlanes) {
            wide += static_cast<char16_t>(*point);
            continue;
        }
        const char32_t offset = *point - kSupplementaryPlanes;
        wide += static_cast<char16_t>(kHighSurrogates + (offset >> 10));
        wide += static_cast<char16_t>(kLowSurrogates + (offset & 0x3FF));
    }
    return wide;
}
