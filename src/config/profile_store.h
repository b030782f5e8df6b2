// A profile blob parsed into a table, and the typed getters that read it. A store is used by one thread at a time.
//
// The getters follow the size-query rule of common/output.h. An absent value is KV_E_NOT_FOUND: a text never falls
// back to another language.
#pragma once

#include "common/guard.h"
#include "common/types.h"

// Bits 0-11 the item, 16-19 the ProfileValueType, 20-23 the row.
using ProfileItemKey = u32;

enum ProfileValueType : u32 {
    PROFILE_TYPE_BYTES = 0,
    PROFILE_TYPE_TEXT = 1,
    PROFILE_TYPE_U8 = 2,
    PROFILE_TYPE_U16 = 3,
    PROFILE_TYPE_U32 = 4,
};

constexpr u32 ProfileTypeOf(ProfileItemKey key) {
    return key >> 16 & 0xF;
}

struct ProfileStore;

// The store starts in the system's language. Whatever is wrong with a blob is KV_E_BAD_DATA.
u32 ProfileLoad(const u8* blob, u32 blobLen, ProfileStore** out);
void ProfileStoreFree(ProfileStore* store);
using ProfileStorePtr = Owned<ProfileStore, ProfileStoreFree>;

// Takes a KvLangCode; any but the two kinds of Chinese chooses English.
u32 ProfileSetLanguage(u32 langCode, ProfileStore* store);

// A value exactly as it is stored.
u32 ProfileGetBinary(const ProfileStore* store, ProfileItemKey key, u8* out, u32* len);
u32 ProfileGetU32(const ProfileStore* store, ProfileItemKey key, u32* out);
