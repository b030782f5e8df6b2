// Opening a token, holding it, and what processes learn from each other through its image.
#include <cstring>
#include <future>
#include <map>
#include <numeric>

#include "common/os/system.h"
#include "tests/support/token_fixture.h"
#include "token/card/features.h"
#include "token/fs/file_system.h"
#include "token/hash_record.h"

#ifdef _WIN32
#include "tests/support/child_process.h"
#endif

namespace {

// Takes the place of the driver's PollEvents to make polling fail with an exception instead of a
// result code.
u32 KV_API PollThatCannotGrow(u32 /*slot*/, u32 /*noCounters*/, u32* /*bits*/) {
    throw std::bad_alloc();
}

// Lets one program play two processes that share a key. Only the four kinds of slot data listed in
// otherProcess_ are exchanged; the image that fs() leads to is common to both, and so is the card.
// Which process a line speaks for depends on how often SwitchProcess ran before it.
class ContextTest : public TokenTest {
protected:
    // All that a process has of a token is its slot data. Exchanging that for the stored one switches process.
    void SwitchProcess() {
        // What is stored starts out empty, so after the first switch the slot has no token and the
        // test must call Open before it uses one. Each further switch brings back the bytes that
        // the one before put away.
        for (auto& [id, stored] : otherProcess_) {
            const u8* data = nullptr;
            u32 length = 0;
            DevMgrGetParam(kSlot, id, static_cast<void*>(&data), &length);
            // The present bytes are copied out before TokDropSlotData, after which `data` may no
            // longer point at anything.
            const Bytes next = std::exchange(stored, Bytes(data, data + length));
            TokDropSlotData(kSlot, id);
            DevMgrSetParam(kSlot, id, next.data(), Size32(next));
        }
    }

    void TearDown() override {
        // Closes the token of the process that is not current, then returns to the current one,
        // whose token the base destructor closes. In a test with a single process the first Close
        // finds no token.
        SwitchProcess();
        Close();
        SwitchProcess();
    }

    // In place of a release just now, which a slow machine would not reach in time.
    static void KeepImageFresh() { fs().image->history.ownerTime = KvGetTickCountMs() + kMaxStampSkewMs; }

    // Acquiring is what polls for changes, and taking the events sets them to zero, so a second
    // call reports only what came in between. Inside another lease nothing is polled.
    static u32 TakeEvents() {
        TokenLease token;
        EXPECT_EQ(token.Acquire(kSlot), 0U);
        return std::exchange(token->pendingEvents, 0);
    }

    std::string Label() const {
        TokenInfo info{.cbSize = TOKEN_INFO_SIZE};
        EXPECT_EQ(driver.GetTokenInfo(kSlot, &info), 0U);
        return {info.label, info.labelLen};
    }

    static bool OthersCanAcquire() {
        // Asks from another thread, because this one would merely nest its own lock. A time-out of
        // 0 gives the answer at once, and the temporary lease gives the key back.
        return std::async(std::launch::async, [] { return TokenLease().Acquire(kSlot, {.timeoutMs = 0}) == 0; }).get();
    }

private:
    std::map<TokenSlotData, Bytes> otherProcess_ = {
        {SLOT_DATA_CAPS, {}}, {SLOT_DATA_FS_CONTEXT, {}}, {SLOT_DATA_TOKEN_CONTEXT, {}}, {SLOT_DATA_FEATURES, {}}};
};

// The caller states its room in cbSize. With more room than the list needs, the rest is zeroed and
// cbSize comes back as the true size; with less, only the members that fit are written.
TEST_F(ContextTest, DriverListIsCopiedAsFarAsTheCallerHasRoom) {
    struct {
        DriverFunctionList list;
        std::array<u8, 84> after;
    } record;
    // With 0xEE everywhere beforehand, a byte that the call leaves alone cannot pass for one that
    // it zeroed.
    std::memset(&record, 0xEE, sizeof(record));
    record.list.cbSize = sizeof(DriverFunctionList) + Size32(record.after);
    ASSERT_EQ(TokGetDriverFunctionList(&record.list, DEV_CLASS_STANDARD), 0U);
    EXPECT_EQ(record.list.cbSize, sizeof(DriverFunctionList));
    EXPECT_EQ(record.list.version, kDriverListVersion);
    EXPECT_EQ(record.after, decltype(record.after){});
    // Skips the eight bytes of cbSize and version and reads the rest as 127 pointers. Only the one
    // at index 94 is null.
    const auto methods = ByteReader(BytesOf(record.list).subspan(8)).Read<std::array<void*, 127>>();
    EXPECT_EQ(std::ranges::count(methods, nullptr), 1);
    EXPECT_EQ(methods[94], nullptr);

    DriverFunctionList shortList{};
    // The room ends just where CloseToken begins, so OpenToken is filled in and CloseToken stays
    // null. The version that the caller set, 7, is left as it was.
    shortList.cbSize = offsetof(DriverFunctionList, CloseToken);
    shortList.version = 7;
    ASSERT_EQ(TokGetDriverFunctionList(&shortList, DEV_CLASS_STANDARD), 0U);
    EXPECT_EQ(shortList.version, 7U);
    EXPECT_EQ(shortList.OpenToken, DrvOpenToken);
    EXPECT_EQ(shortList.CloseToken, nullptr);

    EXPECT_EQ(TokGetDriverFunctionList(&shortList, 2), KV_E_BAD_DATA);
    EXPECT_EQ(TokGetDriverFunctionList(&shortList, 3), SLOT_E_INVALID_PARAM);
    // Eleven bytes are the eight of cbSize and version and three more, too few for even one
    // pointer.
    shortList.cbSize = 11;
    EXPECT_EQ(TokGetDriverFunctionList(&shortList, DEV_CLASS_STANDARD), SLOT_E_INVALID_PARAM);
}

TEST_F(ContextTest, OnlyTheOutermostAcquisitionPolls) {
    Attach();
    // The key sits in slot 1, so its neighbours on both sides are refused, and so is 33.
    for (const u32 slot : {0U, 2U, 33U}) EXPECT_EQ(TokenLease().Acquire(slot), SLOT_E_BAD_SLOT);
    {
        TokenLease outer;
        ASSERT_EQ(outer.Acquire(kSlot), 0U);
        // The notice is given while `outer` holds the key. TakeEvents then only nests and finds 0;
        // the first acquisition after the release polls and finds the events, though without
        // SLOT_EVENT_GEN_KEY.
        driver.NotifyChange(kSlot, SLOT_EVENT_APP_DELETED | SLOT_EVENT_OTHER | SLOT_EVENT_GEN_KEY);
        EXPECT_EQ(TakeEvents(), 0U);
        // The lease inside TakeEvents has ended by now, but it gave back one level only.
        EXPECT_FALSE(OthersCanAcquire());
    }
    EXPECT_EQ(TakeEvents(), SLOT_EVENT_APP_DELETED | SLOT_EVENT_OTHER);
    EXPECT_EQ(TakeEvents(), 0U);
    EXPECT_TRUE(OthersCanAcquire());
}

TEST_F(ContextTest, OnlyTheHolderCanUnlock) {
    Attach();
    EXPECT_EQ(TokUnlockSlot(kSlot), 0U);
    TokenContext* context = nullptr;
    ASSERT_EQ(TokAcquireContext({}, &context, kSlot), 0U);
    // The other thread gets 0 although it unlocks nothing, just as the unlock without a lock did
    // above. Only the nesting count shows that the lock still stands.
    EXPECT_EQ(std::async(std::launch::async, TokUnlockSlot, kSlot).get(), 0U);
    EXPECT_EQ(context->nesting, 1U);
    EXPECT_FALSE(OthersCanAcquire());
    EXPECT_EQ(TokUnlockSlot(kSlot), 0U);
    EXPECT_TRUE(OthersCanAcquire());
}

TEST_F(ContextTest, LocksDoNotOutlastTheirKey) {
    Attach();
    TokenContext* context = nullptr;
    TokenLease lease;
    ASSERT_EQ(TokAcquireContext({}, &context, kSlot), 0U);
    ASSERT_EQ(lease.Acquire(kSlot), 0U);
    // The key is closed with two levels held, one by TokAcquireContext and one by the lease. The
    // late Release must not disturb the token that is opened next.
    Close();
    lease.Release();

    ASSERT_EQ(Open(), 0U);
    EXPECT_TRUE(OthersCanAcquire());
    Close();
    // The TokAcquireContext above has not been paired yet, so one unlock is still accepted after
    // the key has gone. The next has nothing to match and is an error.
    EXPECT_EQ(TokUnlockSlot(kSlot), 0U);
    EXPECT_EQ(TokUnlockSlot(kSlot), DEV_E_INVALID_PARAM);
}

// A dialog whose request cannot grow a container throws through TokAwayFromKey: the key is taken back all the same, and
// no record of that dialog stays open behind it.
TEST_F(ContextTest, ADialogThatThrowsTakesTheKeyBackAndLeavesNothingOpen) {
    Attach();
    TokenLease lease;
    ASSERT_EQ(lease.Acquire(kSlot), 0U);
    EXPECT_THROW(TokAwayFromKey([]() -> u32 { throw std::bad_alloc(); }), std::bad_alloc);
    // Back at the single level that the lease held before the dialog, neither lost nor counted
    // twice.
    EXPECT_EQ(lease->nesting, 1U);
    EXPECT_FALSE(OthersCanAcquire());
    // A SlotUnlock from a window would look for a dialog of this thread that keeps a caller lock: there is none.
    EXPECT_FALSE(TokGiveBackLeftLock(kSlot));
    lease.Release();
    EXPECT_TRUE(OthersCanAcquire());
}

// The same where taking the key back throws too, as it may when memory is short: the first exception reaches the
// caller, and no record of the dialog stays open.
TEST_F(ContextTest, ADialogThatThrowsWhileTheKeyCannotBeTakenBackLeavesNothingOpen) {
    Attach();
    TokenLease lease;
    ASSERT_EQ(lease.Acquire(kSlot), 0U);
    const auto poll = lease->driver.PollEvents;
    // Taking the key back polls, so this makes it throw bad_alloc. The dialog throws length_error,
    // and the different types tell which of the two reached the caller.
    lease->driver.PollEvents = PollThatCannotGrow;
    EXPECT_THROW(TokAwayFromKey([]() -> u32 { throw std::length_error("dialog"); }), std::length_error);
    // Restored before the lease and the fixture go on to use this context.
    lease->driver.PollEvents = poll;
    EXPECT_FALSE(TokGiveBackLeftLock(kSlot));
}

TEST_F(ContextTest, SecondProcessTakesAFreshImageAndRereadsAStaleOne) {
    Attach();
    const std::string label = Label();
    KeepImageFresh();
    SwitchProcess();
    trace.clear();
    ASSERT_EQ(Open(), 0U);
    EXPECT_EQ(Label(), label);
    // No read command went to the card, so the second process has its label from the image.
    EXPECT_TRUE(Sent("80 B0").empty());

    // Ages the stamp by 801 ms, so that the next opening reads the card instead of relying on the
    // image.
    fs().image->history.ownerTime = KvGetTickCountMs() - 801;
    // Changes the card behind the library's back. The offset is that of the label's first
    // character within the main file, so a label "ABC" would turn into "XBC" once the card is read
    // again.
    card().WriteFile(sim::kMainFile, fs().layout.regions.zone1 - fs().layout.regions.header + 17 + 4, TextBytes("X"));
    Reopen();
    EXPECT_EQ(Label(), "X" + label.substr(1));
}

#ifdef _WIN32
// Both programs name the same serial, because Plug would otherwise number each key by itself and
// they would not meet in one image.
constexpr u32 kSharedSerial = 0x5EC0;

TEST_F(ContextTest, ImageIsSharedWithARealProcess) {
    Attach({.serial = kSharedSerial});
    ASSERT_EQ(driver.ChangeLabel(kSlot, "first", 5), 0U);
    ASSERT_EQ(Label(), "first");
    // Takes this process's own events first, so that what is left at the end can only come from
    // the child.
    TakeEvents();
    KeepImageFresh();
    ASSERT_TRUE(ChildProcess("ContextTest.DISABLED_OtherProcess").Passed());
    EXPECT_EQ(TakeEvents(), SLOT_EVENT_APP_DELETED);
}

// Its card is a blank one with the same serial, so the label can only come from the image.
TEST_F(ContextTest, DISABLED_OtherProcess) {
    Plug({.serial = kSharedSerial});
    ASSERT_EQ(Open(), 0U);
    EXPECT_EQ(Label(), "first");
    EXPECT_TRUE(Sent("80 B0").empty());
    // Changes from before its opening are not events for a process that has just opened.
    EXPECT_EQ(TakeEvents(), 0U);
    EXPECT_EQ(driver.NotifyChange(kSlot, SLOT_EVENT_APP_DELETED), 0U);
}
#endif

TEST_F(ContextTest, EachProcessHearsOfAChangeOnce) {
    Attach();
    SwitchProcess();
    ASSERT_EQ(Open(), 0U);
    // A cached PIN of length 8 serves as a marker: it must survive a change of the label and be
    // gone after a change of the PIN.
    const PinCacheRecord cached{8, {1, 2, 3}, 0};
    ASSERT_EQ(driver.SetPinCache(kSlot, 0, SLOT_PIN_USER, &cached), 0U);
    ASSERT_EQ(driver.ChangeLabel(kSlot, "Savings", 7), 0U);
    EXPECT_EQ(TakeEvents(), SLOT_EVENT_CHANGED);
    EXPECT_EQ(u32{fs().pinCache.encLen}, 8U);

    // The first process now hears of the label that the second one changed, then changes the PIN
    // itself.
    SwitchProcess();
    EXPECT_EQ(TakeEvents(), SLOT_EVENT_CHANGED);
    EXPECT_EQ(Label(), "Savings");
    const Bytes oldPin = Digest(AsText({config.defaultUserPin, config.defaultUserPinLen}));
    const Bytes newPin = Digest("246810");
    ASSERT_EQ(driver.ChangePin(kSlot, 0, SLOT_PIN_USER, oldPin.data(), 16, newPin.data(), 16), 0U);

    // The second process learns that the PIN is no longer the one it cached, so encLen falls from
    // 8 to 0.
    SwitchProcess();
    EXPECT_EQ(TakeEvents(), SLOT_EVENT_CHANGED | SLOT_EVENT_PIN_CHANGED);
    EXPECT_EQ(u32{fs().pinCache.encLen}, 0U);
    EXPECT_EQ(TakeEvents(), 0U);
}

// Any local process can write the image, so what it says of time and of changes is believed only within reason.
TEST_F(ContextTest, AStampFromTheFutureIsNotTrusted) {
    Attach();
    const std::string label = Label();
    // Worked out before the switch, because fs() needs an open token and the other process has
    // none yet.
    const size_t labelAt = fs().layout.regions.zone1 - fs().layout.regions.header + 17 + 4;
    fs().image->history.ownerTime = KvGetTickCountMs() + 600'000;
    SwitchProcess();
    card().WriteFile(sim::kMainFile, labelAt, TextBytes("X"));
    ASSERT_EQ(Open(), 0U);
    EXPECT_EQ(Label(), "X" + label.substr(1));
    // Read before the clock is read again below, so a stamp made just now cannot lie ahead of it.
    const u64 stamp = fs().image->history.ownerTime;
    EXPECT_LE(stamp, KvGetTickCountMs()) << "the new owner's stamp replaces it";
}

TEST_F(ContextTest, ACountOfChangesThatRunsBackOrJumpsIsAChange) {
    Attach();
    SwitchProcess();
    ASSERT_EQ(Open(), 0U);
    // The first value is a jump far ahead and the second runs back from 0xFFFFFFFF to 7. Each is
    // reported once as a plain change.
    for (const u32 total : {0xFFFFFFFFU, 7U}) {
        fs().image->history.counters.total = total;
        EXPECT_EQ(TakeEvents(), SLOT_EVENT_CHANGED) << total;
    }
    // Leaves this process with 0xFFFFFFFF as the count it last saw.
    fs().image->history.counters.total = 0xFFFFFFFF;
    EXPECT_EQ(TakeEvents(), SLOT_EVENT_CHANGED);

    SwitchProcess();
    // The first process catches up with the same count, so its change of the label is the one that
    // takes it past the 32-bit limit.
    TakeEvents();
    ASSERT_EQ(driver.ChangeLabel(kSlot, "Savings", 7), 0U);
    SwitchProcess();
    EXPECT_EQ(TakeEvents(), SLOT_EVENT_CHANGED) << "also when the count wraps";
    EXPECT_EQ(Label(), "Savings");
}

TEST_F(ContextTest, SecondProcessGetsTheFileSystemThatTheFirstMade) {
    // A card without a file system can still be opened, here by both processes in turn.
    Attach({.formatted = false});
    SwitchProcess();
    ASSERT_EQ(Open(), 0U);
    const SlotInitInfo info{};
    ASSERT_EQ(driver.InitToken(kSlot, &info), 0U);
    driver.NotifyChange(kSlot, SLOT_EVENT_INITIALISED);

    SwitchProcess();
    EXPECT_EQ(TakeEvents(), SLOT_EVENT_INITIALISED);
    // This process opened the token before it was formatted, yet can create a file without opening
    // it again.
    EXPECT_EQ(TokFsCreate(fs(), 1, 100, SLOT_ZONE_PRIVATE, nullptr), 0U);
}

TEST_F(ContextTest, WakeFromSleepReloadsTheImageOnce) {
    Plug();
    // Sleep before the opening leaves nothing to report, as the checks after Open show.
    rig().SleepAndWake();
    ASSERT_EQ(Open(), 0U);
    EXPECT_EQ(TakeEvents(), 0U);
    ASSERT_EQ(TokFsCreate(fs(), 1, 100, SLOT_ZONE_PUBLIC, nullptr), 0U);
    fs().image->pinCache.encLen = 8;

    // Saves the card while file 1 exists, then deletes the file. With the saved card loaded after
    // the sleep, the image lacks a file that the card has, so finding it proves that the image was
    // read anew.
    const Bytes withFile = card().Save();
    ASSERT_EQ(TokFsDelete(fs(), 1, SLOT_ZONE_PUBLIC), 0U);
    rig().SleepAndWake();
    ASSERT_TRUE(card().Load(withFile));
    EXPECT_EQ(TakeEvents(), SLOT_EVENT_RESUMED);
    EXPECT_EQ(TokFsFind(fs(), nullptr, 1, nullptr, SLOT_ZONE_PUBLIC), 0U);
    // The reload takes the files from the card but keeps the cached PIN.
    EXPECT_EQ(u32{fs().image->pinCache.encLen}, 8U);
    EXPECT_EQ(TakeEvents(), 0U);
}

TEST_F(ContextTest, WritesReachTheirFileWhateverWasSelectedBehindTheImage) {
    Attach();
    const Bytes selectZone2 = Hex("00 A4 00 00 02 10 00");
    // Three ways to leave zone 2 selected: through the driver, straight on the card after a reset,
    // and straight on the card before another process opens with a fresh image. The next change of
    // the label has to select its own file again.
    const std::function<void()> meddlings[] = {
        [&] { EXPECT_EQ(driver.SendApdu(kSlot, 0, selectZone2.data(), Size32(selectZone2), nullptr, nullptr), 0U); },
        [&] {
            EXPECT_EQ(driver.Reset(kSlot, nullptr, nullptr), 0U);
            card().Transmit(selectZone2);
        },
        [&] {
            card().Transmit(selectZone2);
            KeepImageFresh();
            SwitchProcess();
            EXPECT_EQ(Open(), 0U);
        },
    };
    // A label written to the wrong file would show up as a difference here.
    const Bytes zone2 = card().File(sim::kZone2File);
    for (const auto& meddle : meddlings) {
        ASSERT_EQ(driver.ChangeLabel(kSlot, "before", 6), 0U);
        meddle();
        ASSERT_EQ(driver.ChangeLabel(kSlot, "after", 5), 0U);
        EXPECT_EQ(Label(), "after");
        EXPECT_EQ(card().File(sim::kZone2File), zone2);
    }
}

TEST_F(ContextTest, OpensKeysOfEveryDialect) {
    // The limits on command and answer force long data into pieces. With 64 bytes to a command,
    // the 9000 bytes written below take at least 141 commands.
    const sim::CardOptions dialects[] = {
        {.cosVersion = 0x0100},
        {.cosVersion = 0x0202, .maxResponse = 100, .maxCommand = 64},
        {.cosVersion = 0x0203, .shortChipInfo = true},
        {.maxResponse = 0xFFFF, .maxCommand = 0xFFFF, .envelope = true},
    };
    for (const sim::CardOptions& dialect : dialects) {
        SCOPED_TRACE(dialect.cosVersion);
        Attach(dialect);
        const TokenIdentity& identity = fs().identity;
        EXPECT_EQ(identity.cosVersion, dialect.cosVersion);
        EXPECT_EQ(Bytes(identity.chipSerial, identity.chipSerial + identity.chipSerialLen), card().ChipSerial());
        EXPECT_EQ(AsText({identity.mediaId, identity.mediaIdLen}), card().TokenSerial());
        Login();
        ASSERT_EQ(TokFsCreate(fs(), 1, 9000, SLOT_ZONE_PRIVATE, nullptr), 0U);
        const Bytes data = RandomBytes(9000);
        ASSERT_EQ(TokFsWrite(fs(), 0, data), 0U);
        Reopen();
        Bytes read(data.size());
        ASSERT_EQ(TokFsFind(fs(), nullptr, 1, nullptr, SLOT_ZONE_PRIVATE), 0U);
        ASSERT_EQ(TokFsRead(fs(), 0, read), 0U);
        EXPECT_EQ(read, data);
    }
}

TEST_F(ContextTest, BadAnswersFailTheOpening) {
    // An answer ends in two status bytes, so the third from the end is the last data byte. "B6 02
    // 5B 2F 90 00" would lose its 2F and still report success.
    const auto shorten = [](Bytes& answer) { answer.erase(answer.end() - 3); };
    const auto zeroWordAt = [](size_t at) { return [at](Bytes& answer) { answer[at] = answer[at + 1] = 0; }; };
    const struct {
        const char* command;
        std::function<void(Bytes&)> spoil;
        u32 result;
    } cases[] = {
        {"80 33 00 00 04 BD", [](Bytes& answer) { answer = Hex("6F FA"); }, CardStatus(0x6FFA)},
        {"80 33 00 00 04 BD", shorten, COS_E_BAD_ANSWER},
        {"80 33 00 00 0D BB", zeroWordAt(2), COS_E_BAD_ANSWER},
        {"80 33 00 00 0D BB", zeroWordAt(4), COS_E_BAD_ANSWER},
        {"80 33 00 00 1E B6", [](Bytes& answer) { answer = Hex("B6 02 5B 2F 90 00"); }, COS_E_BAD_ANSWER},
        {"80 33 00 00 0E D1", [](Bytes& answer) { answer[1] = 0xFF; }, COS_E_BAD_ANSWER},
        {"80 33 00 00 0E D1",
         [](Bytes& answer) {
             // Well formed, with 64 bytes as its length says, but more than the caller has room
             // for. The case before it claims 255 bytes that are not there, hence the different
             // code.
             answer = Join({Hex("D1 40"), Bytes(64), Hex("90 00")});
         },
         KV_E_BUFFER_TOO_SMALL},
        {"80 33 00 00 08 D7", shorten, SLOT_E_KEY_USAGE},
        {"80 B0", shorten, COS_E_BAD_ANSWER},
        {"80 B0 00 E1", [](Bytes& answer) { answer.insert(answer.begin(), 500, 0); }, COS_E_BAD_ANSWER},
    };
    // Only plugged in, since each case below does the opening itself.
    Plug();
    for (const auto& [command, spoil, result] : cases) {
        SpoilAnswers(command, spoil);
        EXPECT_EQ(Open(), result) << command;
        // A failed opening leaves no context behind that could be acquired.
        EXPECT_EQ(TokenLease().Acquire(kSlot), SLOT_E_BAD_SLOT);
    }
    StopSpoiling();
    EXPECT_EQ(Open(), 0U);
}

TEST(Features, TwoWordsAreBigEndianAndAKeyWithoutScreenSaysSo) {
    std::array<u8, kFeatureBlobSize> blob{};
    // Each byte holds its own offset, so the expected values tell where a field was read. Flag
    // lists run from the lowest bit up: 0A 0B gives bits 1 and 3 of 0x0A, then bit 0 of 0x0B. The
    // other group takes its low byte, 0x21, from the higher offset, and bytes 19 to 22 come out
    // reversed in the same way.
    std::iota(blob.begin(), blob.end(), u8{0});
    const CosFeatureRecord features = TokParseCosFeatures(blob, true);
    EXPECT_EQ(features.bytes15, (std::array<u8, 8>{15, 16, 17, 18, 22, 21, 20, 19}));
    EXPECT_EQ(features.flagsB, (CosFlagGroup{0, 1, 0, 1, 0, 0, 0, 0, 1}));  // 0A 0B
    EXPECT_EQ(features.flagsC, (CosFlagGroup{1, 0, 0, 0, 0, 1, 0, 0, 0}));  // 21 20
    EXPECT_EQ(features.byte32, 0x1F);
    EXPECT_EQ(features.featureDword, 0x1D1C1B1AU);
    EXPECT_EQ(features.cosFeature, 23U);
    EXPECT_EQ(TokParseCosFeatures(blob, false).cosFeature, 1U);
}

TEST(HashList, FindsRecordsByHandleAndFreesWhatTheyOwn) {
    KvListPtr list;
    ASSERT_EQ(HashListCreate(Out(list)), 0U);
    for (const u32 handle : {0x01000005U, 0x01000006U}) {
        HashRecord record{};
        // The test frees neither the hash nor the buffer: that is left to KvListRemove for one
        // record and to the end of the list for the other.
        record.handle = handle;
        ASSERT_EQ(KvHashInit(&record.soft, nullptr, KV_HASH_SM3), 0U);
        ASSERT_EQ(KvAppendBufferCreate(&record.retained), 0U);
        ASSERT_EQ(KvListPushFront(list.get(), &record), 0U);
    }
    // The list is searched by a bare handle, not by a whole record.
    const u32 handle = 0x01000005;
    void* found = nullptr;
    ASSERT_EQ(KvListFind(list.get(), &handle, &found), 0U);
    EXPECT_EQ(static_cast<HashRecord*>(found)->handle, handle);
    EXPECT_EQ(KvListRemove(list.get(), &handle), 0U);
    EXPECT_NE(KvListFind(list.get(), &handle, &found), 0U);
}

}  // namespace
