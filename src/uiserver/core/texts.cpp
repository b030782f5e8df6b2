#include "uiserver/core/texts.h"

#include "common/os/system.h"
#include "common/text.h"
#include "config/profile_text.h"

namespace {

constexpr u32 kMaxTextSize = 2048;
constexpr u32 kSecondsPerMinute = 60;

[[gnu::format(printf, 1, 2)]] std::u16string Print(const char* format, ...) {
    char text[32];
    va_list numbers;
    va_start(numbers, format);
    KvVsnPrintfA(text, sizeof(text), format, numbers);
    va_end(numbers);
    return {text, text + KvStrLenA(text)};
}

}  // namespace

u32 Texts::Load(u32 language) {
    ProfileStorePtr store;
    KV_TRY(ProfileLoad(ProfileBlob.data(), Size32(ProfileBlob), Out(store)));
    KV_TRY(ProfileSetLanguage(language, store.get()));
    for (const TextKeys& keys : kTextKeys) {
        for (ProfileItemKey key = keys.first; key <= keys.last; ++key) {
            char text[kMaxTextSize];
            u32 length = kMaxTextSize;
            const u32 result = ProfileGetString(store.get(), key, text, &length);
            if (result == KV_E_NOT_FOUND) continue;
            KV_TRY(result);
            std::optional<std::u16string> wide = KvUtf8ToUtf16(text);
            if (!wide) return KV_E_BAD_DATA;
            texts_[key] = std::move(*wide);
        }
    }
    return 0;
}

std::u16string Texts::Get(ProfileItemKey key, std::u16string_view first, std::u16string_view second) const {
    const auto text = texts_.find(key);
    return text == texts_.end() ? std::u16string() : FillIn(text->second, first, second);
}

u32 Languages::Load() {
    for (u32 language = 0; language < texts_.size(); ++language) KV_TRY(texts_[language].Load(language));
    u32 system = KV_LANG_ENGLISH;
    KvGetSystemLangCode(&system);
    Choose(system);
    return 0;
}

void Languages::Choose(u32 language) {
    current_ = language < texts_.size() ? language : KV_LANG_ENGLISH;
}

std::u16string FillIn(std::u16string_view pattern, std::u16string_view first, std::u16string_view second) {
    std::u16string text;
    while (!pattern.empty()) {
        const bool isFirst = pattern.starts_with(u"%1");
        const bool isArgument = isFirst || pattern.starts_with(u"%2");
        if (isArgument) {
            text += isFirst ? first : second;
        } else {
            text += pattern.front();
        }
        pattern.remove_prefix(isArgument ? 2 : 1);
    }
    return text;
}

std::u16string Decimal(u32 value) {
    return Print("%u", value);
}

std::u16string Hexadecimal(u32 value) {
    return Print("0x%08X", value);
}

std::u16string MinutesAndSeconds(u32 seconds) {
    return Print("%u:%02u", seconds / kSecondsPerMinute, seconds % kSecondsPerMinute);
}
