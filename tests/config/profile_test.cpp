/*
 * Exercises the profile store from raw blob to finished configuration. Record and English assemble
 * blobs by hand, and Load turns one into a store with its language set to English, from which
 * getters, text expansion and device filters are then read. ProfileWith instead alters the
 * built-in ProfileBlob, so that the configuration reader can be tried with one record missing or
 * changed. The store's language is state: it decides which text a string getter finds, until it is
 * set again.
 */
#include <gtest/gtest.h>

#include <thread>

#include "build_settings.h"
#include "common/byte_cursor.h"
#include "common/os/system.h"
#include "config/device_filters.h"
#include "config/profile_blob.h"
#include "config/profile_config.h"
#include "config/profile_text.h"
#include "tests/support/bytes.h"

namespace {

// The layout is the one ProfileWith reads back: a four-byte key, a four-byte length, then the
// value. Record(0x020010, Hex("06")) is therefore 9 bytes long.
Bytes Record(u32 key, const Bytes& value) {
    return Join({BytesOf(key), BytesOf(Size32(value)), value});
}

// The value starts with language byte 00, and its inner length counts the closing zero. For "x"
// that is 00, a length of 2, 'x' and 00, or 7 bytes.
Bytes English(u32 key, const std::string& text) {
    return Record(key, Join({Hex("00"), BytesOf(Size32(text) + 1), TextBytes(text), Hex("00")}));
}

ProfileStorePtr Load(ByteSpan blob) {
    ProfileStorePtr store;
    EXPECT_EQ(ProfileLoad(blob.data(), Size32(blob), Out(store)), 0u);
    ProfileSetLanguage(KV_LANG_ENGLISH, store.get());
    return store;
}

// The bank's blob with one record replaced, or left out.
Bytes ProfileWith(u32 key, const Bytes& replacement) {
    // The replacement goes in front, not in the old record's place, so the tests also rely on
    // record order having no effect. An empty replacement simply drops the record.
    Bytes blob = replacement;
    for (ByteReader reader(ProfileBlob); reader.Remaining() != 0;) {
        const u32 found = reader.U32Le();
        const ByteSpan value = reader.Take(reader.U32Le());
        if (found != key) blob = Join({blob, Record(found, {value.begin(), value.end()})});
    }
    return blob;
}

TEST(ProfileBlobs, MalformedOnesAreRefused) {
    const Bytes good = Record(0x020010, Hex("06"));
    // The wrapping length is 0xFFFFFFFC: added to the 8 bytes of key and length it gives 4 in 32
    // bits, which would pass a check made on the sum. 0x020010 and 0x040010 are different keys for
    // the same item, 0x0010, and may not stand together. In the last case the text claims 2 bytes
    // where its record holds 1; the good record behind it supplies the next byte, so only a check
    // against the record's own end catches it.
    const std::pair<const char*, Bytes> cases[] = {
        {"stray bytes", Join({good, Hex("00")})},
        {"an empty last record", Record(0x000012, {})},
        {"a length that wraps", Hex("12000000 FCFFFFFF 00")},
        {"a key twice", Join({good, good})},
        {"an item twice", Join({good, Record(0x040010, Hex("01000000"))})},
        {"row 8", Record(0x820010, Hex("06"))},
        {"column 64", Record(0x010003, Hex("40 01000000 00"))},
        {"an empty last text", Record(0x010003, Hex("00 00000000"))},
        {"a text beyond its record", Join({Record(0x010003, Hex("00 02000000 00")), good})},
    };
    for (const auto& [what, blob] : cases) {
        ProfileStorePtr store;
        EXPECT_EQ(ProfileLoad(blob.data(), Size32(blob), Out(store)), KV_E_BAD_DATA) << what;
        // A refused blob must not leave a half-filled store behind.
        EXPECT_FALSE(store) << what;
    }
    // A blob without records is valid and still gives a store.
    EXPECT_TRUE(Load(ByteSpan(good).first(0)));
}

TEST(ProfileGetters, TellAbsentMistypedAndLongValuesApart) {
    const auto store = Load(Join({Record(0x020001, Hex("0708")), Record(0x030002, Hex("010203")),
                                  Record(0x040003, Hex("0102030405")), English(0x010004, "x")}));
    // Numbers are read from the front, low byte first: 01 02 03 stored as a two-byte kind gives
    // 0x0201, and the surplus byte is ignored. Five bytes under 0x04 are too many instead.
    // 0x040001 names an item that is stored as 0x020001, which is a mismatch and not an absence,
    // while 0x120001 asks for row 1, which has no such item.
    const std::pair<u32, u32> cases[] = {
        {0x020001, 7},
        {0x030002, 0x0201},
        {0x040003, KV_E_BUFFER_TOO_SMALL},
        {0x040001, KV_E_BAD_DATA},
        {0x120001, KV_E_NOT_FOUND},
        {0x010004, KV_E_INVALID_PARAM},
    };
    for (const auto& [key, expected] : cases) {
        u32 value = 0;
        const u32 result = ProfileGetU32(store.get(), key, &value);
        EXPECT_EQ(result != 0 ? result : value, expected) << std::hex << key;
    }
    u32 len = 0;
    // A null buffer asks for the size only, and the answer of 2 includes the closing zero.
    EXPECT_EQ(ProfileGetString(store.get(), 0x010004, nullptr, &len), 0u);
    EXPECT_EQ(len, 2u);
    // The text exists in English only, and Traditional Chinese does not fall back to it.
    ProfileSetLanguage(KV_LANG_TRADITIONAL_CHINESE, store.get());
    EXPECT_EQ(ProfileGetString(store.get(), 0x010004, nullptr, &len), KV_E_NOT_FOUND);
}

TEST(ProfileTexts, PlaceholdersExpandOrStayAsWritten) {
    const auto store = Load(Join({Record(0x020010, Hex("06")), Record(0x040011, Hex("FFFFFFFF")),
                                  Record(0x000012, Hex("31")), English(0x01000A, "<$(0x20010)>"),
                                  English(0x01000B, "+$(0x1000B)"), English(0x01000C, std::string(600, 'x'))}));
    // Expansion is repeated on what it inserts: 0x1000A brings in a placeholder that becomes 6. A
    // placeholder that can't be resolved stays as written, and scanning resumes inside it, so an
    // unclosed "$(0x" doesn't hide the next one. Text 0x1000B contains itself; five rounds leave
    // five plus signs and the placeholder.
    const std::pair<const char*, const char*> cases[] = {
        {"$(0x0001000a) $(0x40011)", "<6> -1"},
        {"$(0xZZ)$(0x10099)$(0x12)$(0x)$(0x20010)", "$(0xZZ)$(0x10099)$(0x12)$(0x)6"},
        {"$(0x$(0x20010) $(0x20010", "$(0x6 $(0x20010"},
        {"$(0x1000B)", "+++++$(0x1000B)"},
    };
    char out[2048];
    for (const auto& [text, expected] : cases) {
        // The length is capacity on the way in and is overwritten, so it is set anew for each
        // case.
        u32 len = sizeof(out);
        ASSERT_EQ(ProfileExpandText(store.get(), text, out, &len), 0u) << text;
        EXPECT_STREQ(out, expected);
    }
    u32 len = sizeof(out);
    // Two texts of 600 make 1200 characters, which out could hold, so this limit lies inside the
    // expansion and not in the caller's buffer.
    EXPECT_EQ(ProfileExpandText(store.get(), "$(0x1000C)$(0x1000C)", out, &len), KV_E_BUFFER_TOO_SMALL);
}

TEST(ProfileTexts, ComeInThreeLanguages) {
    const auto store = Load(ProfileBlob);
    const std::pair<u32, const char*> cases[] = {{KV_LANG_SIMPLIFIED_CHINESE, "修改密码成功！"},
                                                 {KV_LANG_TRADITIONAL_CHINESE, "修改密碼成功！"},
                                                 {KV_LANG_GERMAN, "Change PIN successfully!"}};
    for (const auto& [language, expected] : cases) {
        char text[64];
        u32 len = sizeof(text);
        ASSERT_EQ(ProfileSetLanguage(language, store.get()) | ProfileGetString(store.get(), 0x01001D, text, &len), 0u);
        EXPECT_STREQ(text, expected);
    }
}

std::vector<u32> Ids(const VidPidFilter& list) {
    return {list.ids, list.ids + list.count};
}

TEST(DeviceFilters, EachSectionFillsItsListUpToItsCapacity) {
    // Commas part the sections and bars the ids, which are hexadecimal with or without 0x. An
    // unreadable id becomes 0 and keeps its place. The count is capacity on entry and the number
    // of ids on return, so SCSI, with room for 2, loses its third.
    const auto store = Load(English(0x110003, "SCSI=1|2|3,HID=5b2fD072|nonsense|0x10,PCSC="));
    VidPidFilter lists[DEVICE_FILTER_COUNT] = {{.count = 32}, {.count = 32}, {.count = 2}};
    ProfileGetDeviceFilters(store.get(), ProfileFilterSet::Exclude, lists);
    EXPECT_EQ(Ids(lists[DEVICE_FILTER_HID]), (std::vector<u32>{0x5B2FD072, 0, 0x10}));
    EXPECT_EQ(Ids(lists[DEVICE_FILTER_PCSC]), std::vector<u32>{});
    EXPECT_EQ(Ids(lists[DEVICE_FILTER_SCSI]), (std::vector<u32>{1, 2}));
}

TEST(Configuration, HasTheBanksValues) {
    const ProfileConfig* c = nullptr;
    const ProfileConfig* other = nullptr;
    // Two threads may make the first call at once, and both must get the same configuration.
    std::thread rival([&] { GetProfileConfig(&other); });
    const u32 result = GetProfileConfig(&c);
    // Joined before the first ASSERT, since returning from the test with a joinable thread would
    // terminate the program.
    rival.join();
    ASSERT_EQ(result, 0u);
    EXPECT_EQ(c, other);

    using Numbers = std::vector<u32>;
    EXPECT_EQ((Numbers{c->customerCode, c->device.configId, c->device.transportMask}),
              (Numbers{0xF3BE131C, 0xF3BE131C, 1}));
    EXPECT_EQ((Numbers{c->userPinMinLen, c->userPinMaxLen, c->soPinMinLen, c->soPinMaxLen, c->authKeyMinLen,
                       c->authKeyMaxLen, c->defaultAuthKeyLen, c->labelMinLen, c->labelMaxLen, c->code10002fLen}),
              (Numbers{6, 8, 6, 16, 6, 16, 16, 2, 16, 10}));
    // Round brackets make eight ones; braces would make the two numbers 8 and 1.
    EXPECT_EQ((Numbers{c->initPinChange, c->genKeyOption, c->serialSource, c->pinCacheMode, c->promptMode,
                       c->keyImportMode, c->remoteKeyType, c->hasAppName}),
              Numbers(8, 1));
    EXPECT_EQ((Numbers{c->noUi, c->appMode, c->keygenConfirm, c->pinCacheSeconds}), Numbers(4, 0));
    EXPECT_EQ((Numbers{c->algSm2Sign, c->algSm2Keyx, c->algSm3, c->algSm1, c->algSm4, c->algSsf33, c->devAuthAlgId}),
              (Numbers{0x3401, 0xB401, 0x8041, 0x661F, 0x6620, 0x6633, 0x401}));

    Numbers policy;
    // Each entry adds two numbers, so the fourth pair, 1 and 1, belongs to the fourth operation.
    for (const auto& entry : c->opPolicy) policy.insert(policy.end(), {entry.pinMode, entry.checkInitialPin});
    EXPECT_EQ(policy, (Numbers{0, 0, 0, 0, 1, 0, 1, 1, 2, 1, 1, 0, 1, 0}));
    Numbers timeouts;
    for (const auto& entry : c->uiTimeout) timeouts.insert(timeouts.end(), {entry.seconds, entry.flag});
    EXPECT_EQ(timeouts, (Numbers{300, 0, 300, 0, 300, 0, 300, 1, 300, 0, 300, 0, 300, 0}));
    EXPECT_EQ(Ids(c->device.include[DEVICE_FILTER_HID]), Numbers{0x5B2FD072});
    EXPECT_EQ(Ids(c->device.exclude[DEVICE_FILTER_HID]), Numbers{});

    using Texts = std::vector<std::string_view>;
    EXPECT_EQ(AsText({c->defaultUserPin, c->defaultUserPinLen}), KV_INITIAL_USER_PIN);
    EXPECT_EQ(AsText({c->defaultSoPin, c->defaultSoPinLen}), KV_INITIAL_SO_PIN);
    EXPECT_EQ(
        (Texts{c->defaultLabel, c->cspName, c->appName, c->appNamePrefix, c->bankShortName, c->makerCompany,
               c->makerName, c->pkcs11LibraryText, c->tokenDescription}),
        (Texts{"TQ_2G_65_USER_2.0.0", "TAVRO_QNL_CSP_67", "KovexAppNetBankV2", "tqr_app_", "Tavro",
               "Korvantex Data Technology Co.,ltd.", "Korvantex", "Korvantex PKCS11 library", "Korvantex VOREdi"}));
    EXPECT_TRUE(std::u16string_view(c->uiServerPath) == u"TAVRO_QNL_67_03\\TAVRO_MidwareUI_QNL_TQ.exe");
}

TEST(Configuration, OnlyFiltersAndTimeoutFlagsMayBeMissing) {
    ProfileConfig config;
    EXPECT_EQ(ProfileReadConfig(ProfileWith(0x04000E, {}), config), KV_E_NOT_FOUND);
    EXPECT_EQ(ProfileReadConfig(ProfileWith(0x110002, {}), config), 0u);
    EXPECT_EQ(ProfileReadConfig(ProfileWith(0x14001F, {}), config), 0u);
    const auto withPath = [](const std::string& path) { return ProfileWith(0x11000F, English(0x11000F, path)); };
    // The limit is 260 units with the closing zero: 259 characters fit, 260 do not and are refused
    // rather than cut.
    EXPECT_EQ(ProfileReadConfig(withPath(std::string(259, 'p')), config), 0u);
    EXPECT_EQ(ProfileReadConfig(withPath(std::string(260, 'p')), config), KV_E_BUFFER_TOO_SMALL);
    // The byte C0 never occurs in valid UTF-8, so the text can't be converted.
    EXPECT_EQ(ProfileReadConfig(withPath("\xC0"), config), KV_E_BAD_DATA);
}

}  // namespace
