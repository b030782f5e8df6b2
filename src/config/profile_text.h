// The texts of a profile: UTF-8 in the store's language, in which "$(0x00010003)" stands for the value of that key.
#pragma once

#include "config/profile_store.h"

// A text with its placeholders expanded.
u32 ProfileGetString(const ProfileStore* store, ProfileItemKey key, char* out, u32* len);

// The path of the UI server, the one wide text of the library. A short *len is refused and left as it was.
u32 ProfileGetWideString(const ProfileStore* store, char16_t* out, u32* len);

// Expands placeholders, five levels deep. One that names no text or number stays as it is written.
u32 ProfileExpandText(const ProfileStore* store, const char* text, char* out, u32* outLen);
