#include "sim/card/char_set.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace sim::chip {
namespace {

// Room enough: no character is more than twice as long in UTF-8.
constexpr size_t kGrowth = 2;

#ifdef _WIN32
std::string ChineseToUtf8(std::string text) {
    constexpr UINT kGbkCodePage = 936;
    std::wstring wide(text.size(), L'\0');
    const int size = static_cast<int>(text.size());
    const int characters = MultiByteToWideChar(kGbkCodePage, 0, text.data(), size, wide.data(), size);
    std::string result(text.size() * kGrowth, '\0');
    const int written = WideCharToMultiByte(CP_UTF8, 0, wide.data(), characters, result.data(),
                                            static_cast<int>(result.size()), nullptr, nullptr);
    result.resize(static_cast<size_t>(written));
    return result;
}
#else
std::string ChineseToUtf8(std::string text) {
    std::string result(text.size() * kGrowth, '\0');
    char* in = text.data();
    char* out = result.data();
    size_t inLeft = text.size();
    size_t outLeft = result.size();
    iconv_t converter = iconv_open("UTF-8", "GB18030");  // which contains the other two
    iconv(converter, &in, &inLeft, &out, &outLeft);
    iconv_close(converter);
    result.resize(result.size() - outLeft);
    return result;
}
#endif

}  // namespace

std::string ToUtf8(ByteView text, CharSet charSet) {
    const std::string characters(text.begin(), text.end());
    return charSet == CharSet::Utf8 ? characters : ChineseToUtf8(characters);
}

}  // namespace sim::chip
