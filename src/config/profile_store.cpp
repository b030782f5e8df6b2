/*
 * Turns a profile blob into a map of cells and answers typed lookups in it. A text gets a cell for
 * each language column it has, and any other value a single one in column 0. ProfileLoad hands out
 * a store only when the whole blob has been parsed. Reads then go through ProfileStoreGet, which
 * takes texts from the store's current column, so ProfileSetLanguage affects later reads without
 * parsing again.
 */
#include "config/profile_store.h"

#include <map>
#include <tuple>

#include "common/byte_cursor.h"
#include "common/os/system.h"
#include "common/output.h"
#include "common/secret.h"

namespace {

constexpr u32 kRows = 8;
constexpr u32 kColumns = 64;
// Four bytes of key and four of length; for a text entry below, one byte of column and four of
// length.
constexpr size_t kRecordHeaderSize = 8;
constexpr size_t kTextHeaderSize = 5;

enum Column : u8 { kEnglish = 0, kSimplifiedChinese = 1, kTraditionalChinese = 2 };

// Row, item and column. The type is no part of it: a key of the wrong type finds the cell, and is refused.
using Place = std::tuple<u32, u32, u32>;

// Key 0x00210005 is row 2, item 5; its type, 1, is dropped here, as are bits 12-15 and 24-31. Keys
// that differ only in those bits share a place.
Place PlaceOf(ProfileItemKey key, u32 column) {
    return {key >> 20 & 0xF, key & 0xFFF, column};
}

struct Cell {
    u32 type;
    SecretBytes value;  // some are PINs
};

using Table = std::map<Place, Cell>;

// Also false when the place is taken, even by a value of another type: the first cell stays, and
// the caller refuses the blob.
bool ProfileStorePut(Table& table, ProfileItemKey key, u32 column, ByteSpan value) {
    const Place place = PlaceOf(key, column);
    if (std::get<0>(place) >= kRows || column >= kColumns) return false;
    return table.emplace(place, Cell{ProfileTypeOf(key), {value.begin(), value.end()}}).second;
}

bool ProfileParseStrings(Table& table, ProfileItemKey key, ByteSpan value) {
    ByteReader reader(value);
    // A tail no longer than a header does not enter the loop; Done() judges it after the loop.
    while (reader.Remaining() > kTextHeaderSize) {
        const u8 column = reader.U8();
        const ByteSpan text = reader.Take(reader.U32Le());
        if (!reader.Ok() || !ProfileStorePut(table, key, column, text)) return false;
    }
    return reader.Done();
}

bool ProfileParseBlob(Table& table, ByteSpan blob) {
    ByteReader reader(blob);
    while (reader.Remaining() > kRecordHeaderSize) {
        const ProfileItemKey key = reader.U32Le();
        const ByteSpan value = reader.Take(reader.U32Le());
        if (!reader.Ok()) return false;
        const bool text = ProfileTypeOf(key) == PROFILE_TYPE_TEXT;
        if (!(text ? ProfileParseStrings(table, key, value) : ProfileStorePut(table, key, 0, value))) return false;
    }
    return reader.Done();
}

}  // namespace

struct ProfileStore {
    Table table;
    Column column = kEnglish;
};

namespace {

// The value is a view into the store and lasts no longer than its cell. Asking for a U8 where the
// blob has a U32 at the same row and item gives KV_E_BAD_DATA, not KV_E_NOT_FOUND.
u32 ProfileStoreGet(const ProfileStore& store, ProfileItemKey key, ByteSpan* value) {
    const u32 type = ProfileTypeOf(key);
    const auto found = store.table.find(PlaceOf(key, type == PROFILE_TYPE_TEXT ? store.column : 0));
    if (found == store.table.end()) return KV_E_NOT_FOUND;
    if (found->second.type != type) return KV_E_BAD_DATA;
    *value = found->second.value;
    return 0;
}

}  // namespace

u32 ProfileLoad(const u8* blob, u32 blobLen, ProfileStore** out) {
    if (out) *out = nullptr;
    if (!blob || !out) return KV_E_INVALID_PARAM;
    return CatchNoMemory(KV_E_NO_MEMORY, [&]() -> u32 {
        // The owner frees the store on each early return, and gives it up only after the language
        // is set.
        ProfileStorePtr store(new ProfileStore);
        if (!ProfileParseBlob(store->table, {blob, blobLen})) return KV_E_BAD_DATA;
        u32 language = KV_LANG_ENGLISH;
        KV_TRY(KvGetSystemLangCode(&language));
        KV_TRY(ProfileSetLanguage(language, store.get()));
        *out = store.release();
        return 0;
    });
}

void ProfileStoreFree(ProfileStore* store) {
    delete store;
}

u32 ProfileSetLanguage(u32 langCode, ProfileStore* store) {
    if (!store) return KV_E_INVALID_PARAM;
    switch (langCode) {
        case KV_LANG_SIMPLIFIED_CHINESE: store->column = kSimplifiedChinese; break;
        case KV_LANG_TRADITIONAL_CHINESE: store->column = kTraditionalChinese; break;
        default: store->column = kEnglish; break;
    }
    return 0;
}

u32 ProfileGetBinary(const ProfileStore* store, ProfileItemKey key, u8* out, u32* len) {
    if (!store || !len) return KV_E_INVALID_PARAM;
    ByteSpan value;
    KV_TRY(ProfileStoreGet(*store, key, &value));
    return KvGetBytesOut(value, out, len);
}

u32 ProfileGetU32(const ProfileStore* store, ProfileItemKey key, u32* out) {
    const u32 type = ProfileTypeOf(key);
    // Relies on the three number types having consecutive values.
    if (!out || type < PROFILE_TYPE_U8 || type > PROFILE_TYPE_U32) return KV_E_INVALID_PARAM;
    // Zeroed, so a value shorter than its type reads as if padded with high zero bytes: a lone 05
    // under a U32 key is 5. A value of more than four bytes does not fit.
    u8 bytes[sizeof(u32)] = {};
    u32 len = sizeof(bytes);
    KV_TRY(ProfileGetBinary(store, key, bytes, &len));
    switch (type) {
        case PROFILE_TYPE_U8: *out = bytes[0]; break;
        case PROFILE_TYPE_U16: *out = LoadLe<u16>(bytes); break;
        default: *out = LoadLe<u32>(bytes); break;
    }
    return 0;
}
