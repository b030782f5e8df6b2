// The server's texts, from the profile.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "config/profile_blob.h"
#include "config/profile_store.h"

// The keys, first and last, under which the profile keeps the server's texts and the messages for result codes.
struct TextKeys {
    ProfileItemKey first;
    ProfileItemKey last;
};
inline constexpr TextKeys kTextKeys[] = {{0x01001C, 0x01004C}, {0x210001, 0x2100FF}};

// The texts of one language.
class Texts {
public:
    // For a KvLangCode.
    u32 Load(u32 language);

    // With the arguments in place of "%1" and "%2". Empty when the profile has no such text.
    [[nodiscard]] std::u16string Get(ProfileItemKey key, std::u16string_view first = {},
                                     std::u16string_view second = {}) const;

private:
    std::map<ProfileItemKey, std::u16string> texts_;
};

// Every language, and the one in which dialogs are shown from now on. Once loaded, any thread may use it.
class Languages {
public:
    // Starts with the system's language.
    u32 Load();

    // A KvLangCode; one that the profile lacks means English.
    void Choose(u32 language);
    [[nodiscard]] const Texts& Current() const { return texts_[current_]; }

private:
    std::array<Texts, 3> texts_;  // by KvLangCode
    std::atomic<u32> current_ = 0;
};

std::u16string FillIn(std::u16string_view pattern, std::u16string_view first, std::u16string_view second = {});
std::u16string Decimal(u32 value);
// "0xE0603001"
std::u16string Hexadecimal(u32 value);
// "4:05"
std::u16string MinutesAndSeconds(u32 seconds);
