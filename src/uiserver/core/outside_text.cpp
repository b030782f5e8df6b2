#include "uiserver/core/outside_text.h"

#include <algorithm>

#include "common/text.h"

namespace {

constexpr std::u16string_view kLineEnd = u"<BR>";
constexpr size_t kMaxUtf8Length = 4;

// With these a payee's name could pass for a line of its own, or show an account number backwards.
bool ChangesLayout(char16_t c) {
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    const bool separatorOrDirection =
        c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    return control || separatorOrDirection;
}

// The library cuts a text that fills its field, and may cut through a character.
std::string_view WithoutCutCharacter(std::string_view text) {
    for (size_t cut = 0; cut < kMaxUtf8Length && cut <= text.size(); ++cut) {
        const std::string_view whole = text.substr(0, text.size() - cut);
        if (KvUtf8ToUtf16(whole)) return whole;
    }
    return text;
}

}  // namespace

std::u16string DecodeLine(std::string_view text, LegacyDecoder legacy) {
    const std::optional<std::u16string> fromUtf8 = KvUtf8ToUtf16(text);
    std::u16string line = fromUtf8 ? *fromUtf8 : legacy(text);
    std::ranges::replace_if(line, ChangesLayout, u' ');
    return line;
}

std::vector<std::u16string> DecodeTransaction(std::span<const char> field, LegacyDecoder legacy) {
    const std::string_view text = FieldText(field);
    const bool full = text.size() + 1 >= field.size();
    const std::u16string decoded = DecodeLine(full ? WithoutCutCharacter(text) : text, legacy);

    std::vector<std::u16string> lines;
    for (size_t start = 0; start < decoded.size();) {
        const size_t end = std::min(decoded.find(kLineEnd, start), decoded.size());
        lines.push_back(decoded.substr(start, end - start));
        start = end + kLineEnd.size();
    }
    return lines;
}
