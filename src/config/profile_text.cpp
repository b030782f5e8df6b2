/*
 * Reads the profile's texts and replaces each "$(0x...)" that names a number or a text by its
 * value. ReadText fetches the stored form, Expand runs ReplacePlaceholders over it again and
 * again, and the public functions copy the result out as UTF-8 or UTF-16. The repetition is needed
 * because an inserted text may hold placeholders itself, and a pass does not look into what it has
 * just inserted.
 */
#include "config/profile_text.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "common/output.h"
#include "common/text.h"
#include "config/profile_blob.h"

namespace {

constexpr std::string_view kPlaceholderStart = "$(0x";
constexpr u32 kMaxStoredText = 2047;
constexpr u32 kMaxInsertedText = 1024;
constexpr size_t kMinExpansionRoom = 1024;
constexpr int kMaxPasses = 5;

// A stored text without its NUL, placeholders and all.
u32 ReadText(const ProfileStore* store, ProfileItemKey key, u32 capacity, std::string& text) {
    // The string serves as a buffer of full capacity first, and is then cut back to the text.
    text.assign(capacity, '\0');
    KV_TRY(ProfileGetBinary(store, key, reinterpret_cast<u8*>(text.data()), &capacity));
    text.resize(FieldText(text).size());
    return 0;
}

// All the digits must be used, so "12G" is refused, as is a number beyond 32 bits. No digits at
// all give key 0, whose type is neither number nor text, so that placeholder stays too.
std::optional<ProfileItemKey> ProfileParseKeyRef(std::string_view digits) {
    ProfileItemKey key = 0;
    const auto [end, error] = std::from_chars(digits.begin(), digits.end(), key, 16);
    if (!digits.empty() && (error != std::errc() || end != digits.end())) return std::nullopt;
    return key;
}

std::optional<std::string> ProfileValueToText(const ProfileStore* store, ProfileItemKey key) {
    // Numbers are written as signed decimals: 0xFFFFFFFF becomes "-1". A text key is refused by
    // this getter and goes on to the lines below.
    if (u32 number = 0; ProfileGetU32(store, key, &number) == 0) return std::to_string(static_cast<i32>(number));
    std::string text;
    if (ProfileTypeOf(key) != PROFILE_TYPE_TEXT || ReadText(store, key, kMaxInsertedText, text) != 0) return {};
    return text;
}

// One pass over `text`. It stops early once the result has outgrown `room`.
bool ReplacePlaceholders(const ProfileStore* store, std::string_view text, size_t room, std::string& result) {
    bool replaced = false;
    while (result.size() < room) {
        const size_t start = text.find(kPlaceholderStart);
        // When no start was found, this search begins at npos and finds nothing either, so one
        // test covers both cases.
        const size_t close = text.find(')', start);
        if (close == std::string_view::npos) break;
        const size_t digits = start + kPlaceholderStart.size();
        const std::optional<ProfileItemKey> key = ProfileParseKeyRef(text.substr(digits, close - digits));
        if (const auto value = key ? ProfileValueToText(store, *key) : std::nullopt) {
            result.append(text.substr(0, start)).append(*value);
            text.remove_prefix(close + 1);
            replaced = true;
        } else {
            // Only the opening is passed over, not everything up to the bracket. In
            // "$(0x$(0x00010003)" the first opening stays as text, and the second is still found
            // and replaced.
            result.append(text.substr(0, digits));
            text.remove_prefix(digits);
        }
    }
    result.append(text);
    return replaced;
}

u32 Expand(const ProfileStore* store, std::string& text) {
    // Fixed by the text as it came in: 1024 for 10 bytes, 1600 for 800. Texts that insert each
    // other therefore cannot grow without end; a result that reaches the room is an error.
    const size_t room = std::max(2 * text.size(), kMinExpansionRoom);
    bool replaced = true;
    // Ends after a pass that replaced nothing. A text that consists of its own placeholder comes
    // out unchanged after the fifth pass, without an error.
    for (int pass = 0; pass < kMaxPasses && replaced; ++pass) {
        std::string next;
        replaced = ReplacePlaceholders(store, text, room, next);
        if (next.size() >= room) return KV_E_BUFFER_TOO_SMALL;
        text = std::move(next);
    }
    return 0;
}

u32 ReadExpanded(const ProfileStore* store, ProfileItemKey key, std::string& text) {
    KV_TRY(ReadText(store, key, kMaxStoredText, text));
    return Expand(store, text);
}

}  // namespace

u32 ProfileExpandText(const ProfileStore* store, const char* text, char* out, u32* outLen) {
    if (!store || !text || !outLen) return KV_E_INVALID_PARAM;
    return CatchNoMemory(KV_E_NO_MEMORY, [&] {
        std::string expanded = text;
        KV_TRY(Expand(store, expanded));
        return KvGetStringOut(expanded.data(), Size32(expanded), out, outLen);
    });
}

u32 ProfileGetString(const ProfileStore* store, ProfileItemKey key, char* out, u32* len) {
    if (!len || ProfileTypeOf(key) != PROFILE_TYPE_TEXT) return KV_E_INVALID_PARAM;
    return CatchNoMemory(KV_E_NO_MEMORY, [&] {
        std::string text;
        KV_TRY(ReadExpanded(store, key, text));
        return KvGetStringOut(text.data(), Size32(text), out, len);
    });
}

u32 ProfileGetWideString(const ProfileStore* store, char16_t* out, u32* len) {
    if (!len) return KV_E_INVALID_PARAM;
    return CatchNoMemory(KV_E_NO_MEMORY, [&]() -> u32 {
        std::string text;
        KV_TRY(ReadExpanded(store, ProfileKey::kUiServerPath, text));
        const std::optional<std::u16string> wide = KvUtf8ToUtf16(text);
        if (!wide) return KV_E_BAD_DATA;
        // The strict comparison leaves a place for the NUL: 10 units need a length of 11, which is
        // also what a call without a buffer reports.
        if (out && !(wide->size() < *len && KvStrCpyW(out, *len, wide->c_str()))) return KV_E_BUFFER_TOO_SMALL;
        *len = Size32(*wide) + 1;
        return 0;
    });
}
