#include <utility>

#include "common/os/system.h"

KvLangCode KvLangCodeOf(u16 langId) {
    constexpr u32 kPrimaryMask = 0x3FF;
    constexpr std::pair<u32, KvLangCode> kByWholeId[] = {
        {0x0804, KV_LANG_SIMPLIFIED_CHINESE},   // PRC
        {0x0404, KV_LANG_TRADITIONAL_CHINESE},  // Taiwan
        {0x0C04, KV_LANG_TRADITIONAL_CHINESE},  // Hong Kong
        {0x1004, KV_LANG_TRADITIONAL_CHINESE},  // Singapore
        {0x1404, KV_LANG_TRADITIONAL_CHINESE},  // Macao
    };
    constexpr std::pair<u32, KvLangCode> kByPrimaryLanguage[] = {
        {0x01, KV_LANG_ARABIC}, {0x07, KV_LANG_GERMAN},  {0x0C, KV_LANG_FRENCH},     {0x11, KV_LANG_JAPANESE},
        {0x12, KV_LANG_KOREAN}, {0x19, KV_LANG_RUSSIAN}, {0x21, KV_LANG_INDONESIAN}, {0x3F, KV_LANG_KAZAKH},
    };

    for (const auto& [id, code] : kByWholeId) {
        if (id == langId) return code;
    }
    for (const auto& [primary, code] : kByPrimaryLanguage) {
        if (primary == (langId & kPrimaryMask)) return code;
    }
    return KV_LANG_ENGLISH;
}
