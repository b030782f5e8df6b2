// Cursors, outputs, copies, texts and the library's start count.
#include <gtest/gtest.h>

#include <thread>

#include "common/byte_cursor.h"
#include "common/hex.h"
#include "common/library.h"
#include "common/memory.h"
#include "common/os/system.h"
#include "common/output.h"
#include "common/secret.h"
#include "common/spin_lock.h"
#include "common/text.h"
#include "tests/support/bytes.h"

namespace {

TEST(ByteReader, ReadsBothByteOrdersAndStaysFailedAfterTheEnd) {
    const Bytes bytes = Hex("01 0203 0405 06070809 0A0B0C0D EE");
    ByteReader reader(bytes);
    EXPECT_EQ(reader.U8(), 0x01);
    EXPECT_EQ(reader.U16Be(), 0x0203);
    EXPECT_EQ(reader.U16Le(), 0x0504);
    EXPECT_EQ(reader.U32Be(), 0x06070809u);
    EXPECT_EQ(reader.U32Le(), 0x0D0C0B0Au);
    EXPECT_TRUE(reader.Ok() && !reader.Done());
    // One byte is still unread. A bounds check that added SIZE_MAX to the position would wrap
    // around; after the refusal even that byte reads as 0.
    EXPECT_TRUE(reader.Take(SIZE_MAX).empty());
    EXPECT_EQ(reader.U8(), 0);
    EXPECT_FALSE(reader.Ok());
}

TEST(ByteWriter, RefusesWhatFitsNeitherTheBufferNorTheField) {
    Bytes buffer(6, 0xEE);
    // The u32 needs four bytes and finds two. The U8 after it would fit, but a failed writer takes
    // nothing more, so both EE bytes stay.
    EXPECT_FALSE(ByteWriter(buffer).U16Be(0x0102).U16Le(0x0304).U32Be(5).U8(6).Ok());
    EXPECT_EQ(buffer, Hex("0102 0403 EEEE"));
    // A value too wide for its field is refused, not cut to 0.
    EXPECT_FALSE(ByteWriter(buffer).U8(256).Ok());
    EXPECT_EQ(buffer[0], 1);
}

TEST(Output, AShortBufferIsLeftAloneAndToldTheLength) {
    char text[6] = "-----";
    u32 len = 5;
    EXPECT_EQ(KvGetStringOut("hello", 5, text, &len), KV_E_BUFFER_TOO_SMALL);
    EXPECT_STREQ(text, "-----");
    // The refusal above raised len to 6, which is why this call succeeds with it. The given length
    // of 5 rules, so the "!" is dropped, and the NUL counts in len.
    EXPECT_EQ(KvGetStringOut("hello!", 5, text, &len), 0u);
    EXPECT_STREQ(text, "hello");
    EXPECT_EQ(len, 6u);

    const u32 words[] = {1, 2, 3};
    u32 copy[4] = {};
    len = 0;
    EXPECT_EQ(KvGetArrayOut(words, 3, nullptr, &len, 4), 0u);
    // The length is in elements, not bytes.
    EXPECT_EQ(len, 3u);
    len = 4;
    EXPECT_EQ(KvGetArrayOut(words, 3, copy, &len, 4), 0u);
    EXPECT_EQ(std::tuple(len, copy[2], copy[3]), std::tuple(3u, 3u, 0u));
    EXPECT_EQ(KvGetArrayOut(words, 3, copy, nullptr, 4), KV_E_INVALID_PARAM);
}

TEST(Memory, ACopyThatCannotBeDoneLeavesNoStaleBytes) {
    Bytes to(2, 0xEE);
    EXPECT_TRUE(KvMemCopy(nullptr, 0, nullptr, 0));
    EXPECT_FALSE(KvMemMove(to.data(), 2, "abc", 3));
    EXPECT_EQ(to, Hex("EEEE"));
    // Unlike KvMemMove above, the checked copy clears the target when the source is too long.
    EXPECT_EQ(KvMemCopyChecked(to.data(), 2, "abc", 3), KV_E_BAD_LENGTH);
    EXPECT_EQ(to, Hex("0000"));
    EXPECT_EQ(KvMemCopyChecked(to.data(), 2, nullptr, 1), KV_E_BAD_DATA);
    EXPECT_EQ(KvMemCopyChecked(nullptr, 2, "a", 1), KV_E_INVALID_PARAM);
}

TEST(Memory, ComparesUnsignedBytesThenLengths) {
    // A null pointer counts as empty whatever its length says.
    EXPECT_EQ(KvMemCompare(nullptr, 3, "a", 0), 0);
    EXPECT_EQ(KvMemCompare("", 0, "abc", 3), -1);
    // After an equal start the lengths are subtracted, 2 - 4 = -2, but an empty side gives plain
    // -1, as the line above shows.
    EXPECT_EQ(KvMemCompare("ab", 2, "abcd", 4), -2);
    EXPECT_EQ(KvMemCompare("\xFF", 1, "\x01", 1), 254);
    EXPECT_TRUE(KvConstantTimeEqual(Hex("0102"), Hex("0102")));
    EXPECT_FALSE(KvConstantTimeEqual(Hex("0102"), Hex("8102")));
    EXPECT_FALSE(KvConstantTimeEqual(Hex("0102"), Hex("01")));
}

TEST(Secret, IsWipedWhenItsScopeEnds) {
    alignas(SecretArray<8>) std::array<u8, 8> storage{};
    auto* secret = new (storage.data()) SecretArray<8>;
    // The storage starts out as zeros, so without this fill the check below would prove nothing.
    secret->fill(0xA5);
    std::destroy_at(secret);
    for (const volatile u8& byte : storage) EXPECT_EQ(u8{byte}, 0);
}

TEST(Text, CopiesAndAppendsAreCutTerminatedAndReported) {
    char text[4];
    // The size includes the NUL, so 1 has room for the empty text alone.
    EXPECT_FALSE(KvStrCpyA(text, 1, "a"));
    EXPECT_TRUE(KvStrCpyA(text, 1, ""));
    EXPECT_TRUE(KvStrCpyA(text, 4, "ab"));
    EXPECT_FALSE(KvStrCatA(text, 4, "cd"));
    EXPECT_STREQ(text, "abc");
    // The text is already longer than a size of 2 allows. It stays whole, and appending nothing
    // still succeeds.
    EXPECT_FALSE(KvStrCatA(text, 2, "x"));
    EXPECT_TRUE(KvStrCatA(text, 2, ""));
    EXPECT_STREQ(text, "abc");
    EXPECT_FALSE(KvSnPrintfA(text, 4, "%d", 1234));
    EXPECT_STREQ(text, "123");

    char16_t wide[4];
    EXPECT_TRUE(KvStrCpyW(wide, 4, u"密") && KvStrCatW(wide, 4, u"Ab"));
    EXPECT_EQ(KvStrICmpW(wide, u"密aB"), 0);
}

TEST(Text, ComparesLowersAndSplits) {
    EXPECT_EQ(KvStrICmpA(nullptr, ""), 0);
    EXPECT_LT(KvStrICmpA("ab", "ABC"), 0);
    // Bytes compare unsigned: as a signed char 0xE0 would sort before "a".
    EXPECT_EQ(KvStrCmpA("\xE0", "a"), 1);

    char text[] = ",,AA,,B";
    EXPECT_STREQ(KvStrLowerN(text, 3), ",,aA,,B");
    char* cursor = nullptr;
    // Runs of separators yield no empty tokens. The cursor carries the position, so later calls
    // pass null for the text.
    EXPECT_STREQ(KvStrTok(text, ",", &cursor), "aA");
    EXPECT_STREQ(KvStrTok(nullptr, ",", &cursor), "B");
    EXPECT_EQ(KvStrTok(nullptr, ",", &cursor), nullptr);
}

TEST(Text, OnlyWellFormedUtf8IsConverted) {
    EXPECT_TRUE(KvUtf8ToUtf16("aé密😀") == u"aé密😀");
    // A stray continuation byte, an overlong "/", a cut character, a surrogate, a value above
    // U+10FFFF and a byte that UTF-8 does not use.
    for (const char* bad : {"\x80", "\xC0\xAF", "\xE5\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"}) {
        EXPECT_FALSE(KvUtf8ToUtf16(bad).has_value());
    }
}

TEST(HexText, ConvertsBothWays) {
    Bytes bytes(2);
    // An odd last digit fills the high half of its byte: C becomes C0.
    EXPECT_EQ(KvHexToBytes("aBC", bytes.data()), 2u);
    EXPECT_EQ(bytes, Hex("ABC0"));

    char text[7];
    EXPECT_EQ(KvBytesToHexTrimmed(Hex("00001A").data(), 3, text), 2u);
    EXPECT_STREQ(text, "1A");
    u32 len = 4;
    // Two bytes need four digits and a NUL, so 4 is one short; the refusal corrects len for the
    // next call.
    EXPECT_EQ(KvBytesToHexChecked(bytes.data(), 2, nullptr, &len), KV_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(KvBytesToHexChecked(bytes.data(), 2, text, &len), 0u);
    EXPECT_STREQ(text, "ABC0");
}

TEST(SpinLock, KeepsThreadsApart) {
    volatile u32 word = 0;
    u32 count = 0;
    const auto work = [&] {
        for (int i = 0; i < 50; ++i) {
            const SpinGuard lock(word);
            const u32 seen = count;
            // Yielding between the read and the write invites the other thread in. Without the
            // lock, updates would be lost and the total would fall below 100.
            std::this_thread::yield();
            count = seen + 1;
        }
    };
    std::thread other(work);
    work();
    other.join();
    EXPECT_EQ(count, 100u);
}

TEST(Library, StartsAreCountedAndCanBeginAgain) {
    for (int round = 0; round < 2; ++round) {
        // The operator | does not short-circuit, so both calls run. Two starts take two ends, and
        // the third end must not push the count below zero, or the second round would fail.
        ASSERT_EQ(KvLibInit() | KvLibInit(), 0u);
        EXPECT_EQ(KvLibFinal() | KvLibFinal(), 0u);
        EXPECT_EQ(KvLibFinal(), KV_E_NOT_STARTED);
    }
}

TEST(Language, ChineseGoesByRegionAndTheRestByLanguage) {
    // The low ten bits of an id are the language, the rest the region. The first four ids share
    // language 4 and still get different codes.
    constexpr std::pair<u16, u32> kCases[] = {{0x0804, 0}, {0x1004, 2},  {0x0004, 1}, {0x7C04, 1},
                                              {0x0C07, 7}, {0x043F, 10}, {0x0409, 1}};
    for (const auto& [id, code] : kCases) EXPECT_EQ(KvLangCodeOf(id), code) << std::hex << id;
}

}  // namespace
