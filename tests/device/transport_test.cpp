// Each transport against the key's own side of its framing, honest and hostile.
#include <cstdio>

#include "common/os/system.h"
#include "device/busy_wait.h"
#include "device/hub/hub_search.h"
#include "device/pcsc/pcsc_system.h"
#include "tests/device/device_fixture.h"
#include "tests/support/returns_within.h"

#ifndef _WIN32
#include "tests/os_twin/twin.h"
#endif

namespace {

using sim::ScsiFraming;
using DriverKind = sim::DriverDevice::Kind;

// The four hex digits in brackets give the product id, as the (0A12) case of
// FindsAReadersIdsByInstanceNameOrUsbStrings shows.
constexpr char kReader[] = "Korvantex USB Key(D072) 0";

// NameOf() uses these values as indexes, so its names must keep this order. GuidDriver has to stay
// last, because ResetAKeyAndNoticeItsRemoval loops from 0 up to it.
enum class Via { HidFeature, HidChunks, Pcsc, ScsiKvKey, ScsiGm, Mwdev, ScsiDirect, GuidDriver };

const char* NameOf(Via via) {
    // at() throws for a value without a name, so a new framing that is missing here shows up at
    // once.
    return std::array{"HidFeature", "HidChunks", "Pcsc", "ScsiKvKey", "ScsiGm", "Mwdev", "ScsiDirect", "GuidDriver"}.at(
        static_cast<size_t>(via));
}

// Takes the card by value, since it overwrites some of the caller's options: the limits, so that
// commands and answers of 4000 bytes fit, and for some framings the product id.
sim::Key& Add(KeyRig& rig, Via via, sim::CardOptions card) {
    card.maxCommand = card.maxResponse = 4096;
    if (via == Via::HidChunks) card.productId = 0xC101;
    if (via == Via::ScsiGm) card.productId = 0xB006;
    if (via == Via::ScsiDirect) card.productId = 0xB00A;
    switch (via) {
        case Via::Pcsc: return rig.AddReaderKey(kReader, "", card);
        case Via::ScsiKvKey: return rig.AddMassStorageKey(ScsiFraming::KvKey, card);
        case Via::ScsiGm: return rig.AddMassStorageKey(ScsiFraming::GmCapiDfs, card);
        case Via::ScsiDirect: return rig.AddMassStorageKey(ScsiFraming::InCommandBlock, card);
        case Via::Mwdev: return rig.AddDriverKey(DriverKind::Mwdev, card);
        case Via::GuidDriver:
            card.vendorId = 0x1234;
            card.productId = 0xABCD;
            return rig.AddDriverKey(DriverKind::Guid, card);
        default: return rig.AddKey(card);
    }
}

// Send() and Reset() talk to slot 1, so a key that landed elsewhere would spoil what follows.
// Adding and refreshing happen here, before a test bends the key's behaviour, so that the manager
// finds an honest key.
sim::Key& Attach(KeyRig& rig, Via via, const sim::CardOptions& card = {}) {
    sim::Key& key = Add(rig, via, card);
    EXPECT_EQ(Refresh().arrived, Slots{1});
    return key;
}

// Works like Send(): the buffer has the full answer size and is cut to the size reported, so a
// failed reset compares equal to a Reply without data.
Reply Reset() {
    Reply reply{0, Bytes(kDevMaxAnswer)};
    u32 size = 0;
    reply.result = DevMgrReset(1, reply.data.data(), &size);
    reply.data.resize(size);
    return reply;
}

// The framings that carry data and a status word both ways.
constexpr Via kFullFramings[] = {Via::HidFeature, Via::HidChunks, Via::Pcsc, Via::ScsiKvKey, Via::ScsiGm, Via::Mwdev};

TEST(Transports, CarryTheSameCommandsPlainAndSecure) {
    for (const Via via : kFullFramings) {
        SCOPED_TRACE(NameOf(via));
        DeviceRig rig;
        sim::Key& key = Attach(rig, via, {.button = sim::Button::None, .confirmSettings = true});
        // The key reports busy once before it answers, so the round trips also cover waiting.
        key.ways().busyFrames = 1;
        for (const u32 channel : {DEV_CHANNEL_PLAIN, DEV_CHANNEL_SM2}) {
            // UpdateBinary() puts 7 bytes before the data. 233 bytes make a command of 240, which
            // is within the 255 that Mwdev can carry; 4000 bytes make 4007, which is why Mwdev is
            // left out below.
            for (const size_t size : {1u, 54u, 59u, 60u, 233u}) ExpectRoundTrip(key, channel, size);
            if (via != Via::Mwdev) ExpectRoundTrip(key, channel, 4000);
            EXPECT_EQ(Send(Hex("00 A4 00 00 02 7777"), channel).result, CardStatus(0x6A82));
        }

        // Starts a change of settings that needs a button press. No button is pressed yet, so the
        // first poll runs into its 20 ms; after the press, the next one gets the final result.
        ASSERT_EQ(Send(Hex("80 33 00 00 03 E0 01 01"), DEV_CHANNEL_SM2).result, CardStatus(0x908E));
        EXPECT_EQ(Send(MakePollCommand(20), DEV_CHANNEL_SM2).result, DEV_E_WAIT_TIMEOUT);
        key.card().Press(sim::Button::Approve);
        EXPECT_EQ(Send(MakePollCommand(5000), DEV_CHANNEL_SM2), Reply{});
    }
}

// A poll is no command: where a framing can read without one it waits, and where it cannot it is refused.
TEST(Transports, APollNeverTravelsAsACommand) {
    for (const Via via : {Via::Mwdev, Via::GuidDriver, Via::ScsiGm}) {
        SCOPED_TRACE(NameOf(via));
        DeviceRig rig;
        sim::Key& key = Attach(rig, via, {.button = sim::Button::None, .confirmSettings = true});
        ASSERT_EQ(Send(Hex("80 33 00 00 03 E0 01 01"), DEV_CHANNEL_SM2).result, CardStatus(0x908E));
        EXPECT_EQ(Send(MakePollCommand(20)).result, DEV_E_WAIT_TIMEOUT);
        key.card().Press(sim::Button::Approve);
        EXPECT_EQ(Send(MakePollCommand(5000), DEV_CHANNEL_SM2), Reply{});
        // The poll before has taken the answer, so nothing is pending any more and the key refuses
        // instead of letting the poll wait.
        EXPECT_EQ(Send(MakePollCommand(20)).result, CardStatus(0x6985));
    }

    DeviceRig rig;
    sim::Key& key = Attach(rig, Via::ScsiDirect);
    EXPECT_EQ(Send(MakePollCommand(20)), Reply{DEV_E_INVALID_PARAM});
    // An empty last command proves that the refusal came before anything was sent to the key.
    EXPECT_EQ(key.lastCommand(), Bytes{});
}

TEST(Transports, TheDirectFramingCarriesDataOneWayAtATime) {
    for (const bool asDisk : {false, true}) {
        DeviceRig rig;
        // A disk needs no particular product id for it.
        sim::Key& key = rig.AddMassStorageKey(ScsiFraming::InCommandBlock,
                                              {.productId = asDisk ? u16{0xD072} : u16{0xB00B}}, asDisk);
        Refresh();
        const Bytes data = RandomBytes(300);
        EXPECT_EQ(Send(kSelectZone2), Reply{});
        EXPECT_EQ(Send(UpdateBinary(data)), Reply{});
        // The read succeeds without data, because the answer has to be fetched by the separate
        // command below.
        EXPECT_EQ(Send(ReadBinary(data.size())), Reply{});
        EXPECT_EQ(Send(Hex("00 C0 00")), (Reply{0, data}));
        EXPECT_EQ(Send(Hex("00 A4 00 00 02 7777")).result, CardStatus(0x6A82));

        // The failed select left no data to fetch, so the manager runs out of tries.
        EXPECT_EQ(Send(Hex("00 C0 00")).result, DEV_E_RETRIES);
        // One byte more than the largest answer must be refused and leave the reply empty, not run
        // past the caller's buffer.
        AlwaysFrame(key, Bytes(kDevMaxAnswer + 1));
        EXPECT_EQ(Reset(), Reply{DEV_E_BAD_FRAME});
    }
}

TEST(Transports, TheGuidDriverReportsTheStatusWordAsTheResult) {
    DeviceRig rig;
    sim::Key& key = Attach(rig, Via::GuidDriver);
    // 510 bytes and a status word of 2 make 512. That read goes through, while one byte more comes
    // back below as the driver's own error code.
    const Bytes data = RandomBytes(510);
    EXPECT_EQ(Send(kSelectZone2), Reply{});
    EXPECT_EQ(Send(UpdateBinary(data)), Reply{});
    EXPECT_EQ(Send(ReadBinary(data.size())), (Reply{0, data}));
    EXPECT_EQ(Send(Hex("00 A4 00 00 02 7777")), Reply{CardStatus(0x6A82)});
    EXPECT_EQ(Send(ReadBinary(data.size() + 1)), Reply{sim::kErrorInsufficientBuffer});
    // A single byte is too short for a status word, so there is no result to report.
    AlwaysFrame(key, Hex("90"));
    EXPECT_EQ(Send(kGetChallenge), Reply{DEV_E_BAD_FRAME});
}

TEST(Transports, ResetAKeyAndNoticeItsRemoval) {
    // Walks through the enumeration by number, so a framing added before GuidDriver is covered
    // without a change here.
    for (int index = 0; index <= static_cast<int>(Via::GuidDriver); ++index) {
        SCOPED_TRACE(NameOf(Via{index}));
        DeviceRig rig;
        sim::Key& key = Attach(rig, Via{index});
        EXPECT_EQ(Reset(), (Reply{0, key.answerToReset()}));
        // Mass storage asks in two ways, by the time since it last did.
        for (const u32 pauseMs : {0u, 650u}) {
            EXPECT_EQ(Refresh(), Changes{});
            // The key disappears during the next command. That command has to fail, and the
            // refresh after it must report the removal whether it comes at once or after the
            // pause.
            key.PullAfterCommand(1);
            EXPECT_NE(Send(kGetChallenge).result, 0u);
            if (KvGetOsVersionCode() > KV_OS_7) KvSleep(pauseMs);
            EXPECT_EQ(Refresh(), (Changes{{1}, {}}));
            key.Plug();
            EXPECT_EQ(Refresh(), (Changes{{}, {1}}));
        }
    }
}

TEST(Transports, RefuseACommandThatNoFrameCanHold) {
    for (const auto& [via, longest] :
         {std::pair{Via::HidFeature, 4109u}, {Via::ScsiKvKey, 65535}, {Via::ScsiGm, 65535}, {Via::Mwdev, 255}}) {
        DeviceRig rig;
        sim::Key& key = Attach(rig, via);
        // The commands below are mere filler, so the key has to accept whatever arrives; what is
        // left to fail is the length.
        AlwaysAnswer(key, kOk);
        EXPECT_EQ(Send(Bytes(longest, 1)), Reply{}) << NameOf(via);
        EXPECT_EQ(Send(Bytes(longest + 1, 1)).result, DEV_E_INVALID_PARAM) << NameOf(via);
        // One command reached the key, the longest that fits. The longer one was refused before it
        // was sent, not cut.
        EXPECT_EQ(key.commandCount(), 1u) << NameOf(via);
    }
}

TEST(Transports, GiveAnErrorForAnswersThatAreLostCutOverlongOrEndless) {
    // In turn: half a status word, one byte too much data, 200 bytes with the promise of more, and
    // that promise alone. The key gives the same answer to each command that asks for the rest, so
    // the manager must find an end by itself.
    const Bytes answers[] = {Hex("90"), Join({Bytes(kDevMaxAnswer + 1), kOk}), Join({Bytes(200), Hex("6100")}),
                             Hex("6100")};
    for (const Via via : kFullFramings) {
        SCOPED_TRACE(NameOf(via));
        DeviceRig rig;
        sim::Key& key = Attach(rig, via);
        key.LoseAnswer(1);
        EXPECT_NE(Send(kGetChallenge).result, 0u);
        for (const Bytes& answer : answers) {
            AlwaysAnswer(key, answer);
            const Reply reply = Send(kGetChallenge);
            EXPECT_TRUE(reply.result != 0 && reply.data.empty()) << reply << " for " << answer.size();
        }
        // Gives the key its own answers back. The next command must work without a refresh, so no
        // bad answer may cost the slot its connection or leave stale data behind.
        key.Impersonate(nullptr);
        EXPECT_EQ(Send(kGetChallenge).data.size(), 8u);
    }
}

TEST(Transports, ReadEachFrameByItsRules) {
    // Some rows sit on a limit. In "0003 AA 9000" for ScsiKvKey the length 3 covers AA and the
    // status word; 7 bytes after it are accepted and 8 are not. ScsiGm wants its length to match
    // exactly. For Mwdev the length counts the whole frame: 1 + 2 + 2 + 2 + 1 = 8. An error byte
    // of 6A ends up as the low byte of 0xE061906A for both HID framings and for ScsiKvKey.
    const struct {
        Via via;
        const char* frame;
        Reply reply;
    } cases[] = {
        {Via::HidFeature, "01 02 04 AA 9000", {0, Hex("AA")}},
        {Via::HidFeature, "01 04 04 90", {DEV_E_BAD_FRAME}},
        {Via::HidFeature, "01 06 04", {DEV_E_BAD_FRAME}},                // more padding than frame
        {Via::HidFeature, "02 08 04 AA AA AA 9000", {DEV_E_BAD_FRAME}},  // would fit a smaller report
        {Via::HidFeature, "34 00 04", {DEV_E_BAD_FRAME}},                // larger than what was read
        {Via::HidFeature, "00 00 00", {DEV_E_BAD_FRAME}},
        {Via::HidFeature, "02 00 24", {DEV_E_BAD_FRAME}},  // secure, without a session
        {Via::HidFeature, "11 04 20", {DEV_E_BAD_FRAME}},  // a negotiation that nobody began
        {Via::HidFeature, "01 00 05", {DEV_E_BAD_FRAME}},  // a type that no frame has
        {Via::HidFeature, "01 00 00 00 00 00 6A 00", {0xE061906A}},
        {Via::HidFeature, "01 00 00 00 00 00 00 C0", {DEV_E_RETRIES}},
        {Via::HidChunks, "21 05 03 AA 9000", {0, Hex("AA")}},
        {Via::HidChunks, "22 00 02 9000", {DEV_E_BAD_FRAME}},
        {Via::HidChunks, "21 00 3E", {DEV_E_BAD_FRAME}},
        {Via::HidChunks, "21 20 02 9000", {DEV_E_BAD_FRAME}},  // the sequence stands still
        {Via::HidChunks, "21 40 02 9000", {DEV_E_BAD_FRAME}},
        {Via::HidChunks, "21 C3 01 6A", {0xE061906A}},
        {Via::HidChunks, "21 C4 00", {DEV_E_RETRIES}},
        {Via::ScsiKvKey, "0003 AA 9000 00000000000000", {0, Hex("AA")}},
        {Via::ScsiKvKey, "0003 AA 9000 0000000000000000", {DEV_E_RETRIES}},
        {Via::ScsiKvKey, "0004 AA 9000", {DEV_E_RETRIES}},
        {Via::ScsiKvKey, "6FFB", {CardStatus(0x6FFB)}},
        {Via::ScsiKvKey, "01 00 00 00 00 00 6A 00 00 00", {0xE061906A}},
        {Via::ScsiKvKey, "01 00 00 00 00 00 00 55 00 00", {DEV_E_BAD_FRAME}},  // an unknown status
        {Via::ScsiGm, "12 0003 AA 9000", {0, Hex("AA")}},
        {Via::ScsiGm, "12 0004 AA 9000", {DEV_E_RETRIES}},
        {Via::ScsiGm, "12 0002 9000 00", {DEV_E_RETRIES}},
        {Via::ScsiGm, "13 0002 9000", {DEV_E_RETRIES}},
        {Via::Mwdev, "00 0008 1122 9000 FF", {0, Hex("1122")}},
        {Via::Mwdev, "00 0009 1122 9000 FF", {0xFFFFFFFF}},
        {Via::Mwdev, "00 0005 90 00", {0xFFFFFFFF}},
        {Via::Mwdev, "01 0006 9000 FF", {0xFFFFFFFF}},
    };
    for (const auto& test : cases) {
        DeviceRig rig;
        // Attach() runs before the frame is replaced, so the key is found with honest frames and
        // the command alone meets the bad one.
        AlwaysFrame(Attach(rig, test.via), Hex(test.frame));
        EXPECT_EQ(Send(kGetChallenge), test.reply) << NameOf(test.via) << ' ' << test.frame;
    }
}

TEST(Transports, SitOutPassingErrors) {
    // `tolerated` is the largest number of failures in a row that a command survives. With 3, the
    // command still gets its 8 bytes; with 4, it gives up with the error in `result`. The member
    // pointer picks whether writes or reads fail.
    const struct {
        Via via;
        void (sim::Key::*fail)(unsigned, u32);
        unsigned tolerated;
        u32 result;
    } cases[] = {
        {Via::HidFeature, &sim::Key::FailWrites, 3, DEV_E_TRANSPORT},
        {Via::HidFeature, &sim::Key::FailReads, 11, DEV_E_IO_TIMEOUT},
        {Via::HidChunks, &sim::Key::FailWrites, 3, DEV_E_TRANSPORT},
        {Via::HidChunks, &sim::Key::FailReads, 11, DEV_E_IO_TIMEOUT},
        {Via::ScsiKvKey, &sim::Key::FailWrites, 3, DEV_E_RETRIES},
        {Via::ScsiGm, &sim::Key::FailReads, 3, DEV_E_RETRIES},
    };
    for (const auto& test : cases) {
        DeviceRig rig;
        sim::Key& key = Attach(rig, test.via);
        (key.*test.fail)(test.tolerated, sim::kErrorGenFailure);
        EXPECT_EQ(Send(kGetChallenge).data.size(), 8u) << NameOf(test.via);
        (key.*test.fail)(test.tolerated + 1, sim::kErrorGenFailure);
        // The second run follows a success on the same key, so it also shows that earlier failures
        // do not count towards a later command.
        EXPECT_EQ(Send(kGetChallenge).result, test.result) << NameOf(test.via);
    }
}

TEST(Hid, EndlessChunksEnd) {
    // Chunks with 61 bytes each fill the answer until it is too long, which makes a bad frame.
    // Empty chunks add nothing, so the size check cannot stop them and a limit on the tries must.
    for (const auto& [length, result] : {std::pair<u8, u32>{61, DEV_E_BAD_FRAME}, {0, DEV_E_RETRIES}}) {
        DeviceRig rig;
        Attach(rig, Via::HidChunks).SpoilFrames([size = length, sequence = 0](Bytes& frame) mutable {
            // The low half of the second byte runs from 0 to 15 and starts again, so no chunk is
            // refused for its sequence number, as the repeated "21 20 02 9000" is in
            // ReadEachFrameByItsRules.
            frame = {0x21, static_cast<u8>(0x20 + sequence++ % 16), size};
        });
        EXPECT_EQ(Send(kGetChallenge).result, result);
    }
}

TEST(Hid, FollowsTheWaysOfRealKeys) {
    // The first three keys differ in the largest report they know, and one of them also in the
    // error it gives for a larger one. The fourth is busy and not ready before it answers and
    // wants the answer fetched; the last has no HID sessions.
    const sim::KeyWays cases[] = {
        {.largestReportId = 0x2F}, {.largestReportId = 0x2E, .unknownReportError = sim::kErrorCrc},
        {.largestReportId = 0x22}, {.busyFrames = 2, .notReadyFrames = 2, .wantsFetch = true},
        {.hidSessions = false},
    };
    for (const sim::KeyWays& ways : cases) {
        DeviceRig rig;
        sim::Key& key = rig.Attach({.maxResponse = 4096}, ways);
        ExpectRoundTrip(key, DEV_CHANNEL_PLAIN, 200);
        // Needs the maxResponse of 4096 set above, and shows that a long answer arrives whole
        // whatever the largest report is.
        EXPECT_EQ(Send(ReadBinary(4096)).data.size(), 4096u);
        // The secure channel must carry data here as well, also for the key without HID sessions.
        if (ways.wantsFetch || !ways.hidSessions) ExpectRoundTrip(key, DEV_CHANNEL_HID_SECURE, 200);
    }

    DeviceRig rig;
    // The key asks once for a repetition, and the caller must see nothing of it but the right
    // answer.
    Attach(rig, Via::HidChunks).ways().resendRequests = 1;
    EXPECT_EQ(Send(kGetChallenge).data.size(), 8u);
}

TEST(Hid, ItsOwnSessionHidesAnswersAndOutlivesAPowerLoss) {
    DeviceRig rig;
    sim::Key& key = rig.Attach();
    for (size_t size = 1; size <= 9; ++size) ExpectRoundTrip(key, DEV_CHANNEL_HID_SECURE, size);

    // The manager still holds its side of the session when the key loses power. The next secure
    // command must succeed for the caller all the same, without a refresh.
    key.LosePower();
    Bytes lastFrame;
    // Keeps a copy of what the key sends and leaves the frame unchanged, so the exchange itself
    // succeeds and the challenge can be looked for in the raw bytes.
    key.SpoilFrames([&](Bytes& frame) { lastFrame = frame; });
    const Reply challenge = Send(kGetChallenge, DEV_CHANNEL_HID_SECURE);
    ASSERT_EQ(challenge.data.size(), 8u);
    EXPECT_FALSE(Contains(lastFrame, challenge.data));

    // The inner pad count, and the session id.
    for (const size_t at : {3u, 4u}) {
        // Flips one bit in a frame of an otherwise good session. Either change must make the frame
        // invalid, not yield altered data.
        key.SpoilFrames([at](Bytes& frame) { frame.at(at) ^= 0x80; });
        EXPECT_EQ(Send(kGetChallenge, DEV_CHANNEL_HID_SECURE).result, DEV_E_BAD_FRAME);
    }
}

#ifndef _WIN32
// Here a pause only moves the clock, by exactly its length.
TEST(Hid, PausesAsHintedButNotPastAPollsTimeOut) {
    DeviceRig rig;
    sim::Key& key = rig.Attach();
    // Measures by the twin's clock, which runs ahead by the length of each pause, so a wait of
    // minutes takes no real time.
    const auto paused = [](ByteSpan command) {
        const u64 before = twinMachine.clockAheadMs;
        Send(command);
        return twinMachine.clockAheadMs - before;
    };
    key.ways() = {.busyFrames = 1, .busyHintKind = 2, .busyHintValue = 255};
    // A hint of kind 2 with the value 255 leads to 255 * 1000 + 100 = 255100 ms.
    EXPECT_EQ(paused(kGetChallenge), 255'100u);
    key.ways() = {.busyFrames = 1, .busyHintKind = 3, .busyHintValue = 20};
    EXPECT_EQ(paused(kGetChallenge), 100u);
    // Carries the first hint again, 02 FF, before the busy status 60, and does so without end.
    // Followed in full, one pause would last more than four minutes, so the poll has to cut it to
    // the 1300 ms it has left.
    AlwaysFrame(key, Hex("01 00 00 00 00 02 FF 60"));
    EXPECT_LE(paused(MakePollCommand(1300)), 1300u);
}
#endif

#ifndef _WIN32
// A key that says "busy" for ever, in each way that a framing has of saying so, is given up on, and a poll within the
// poll's own time. Here a pause only moves the clock; a loop without one would never end.
TEST(Transports, GiveUpOnAKeyThatStaysBusy) {
    constexpr u32 kPatienceMs = 120'000;  // of real time, for some 30,000 reads
    const auto busy = [](sim::Key& key) {
        // The exchange may run on another thread while the key's ways change, so the change is
        // made under the key's lock. release() below takes the lock for the same reason.
        const auto lock = key.Lock();
        key.ways().busyForEver = true;
    };
    // Builds a way to hang from one frame that the key repeats for ever. It keeps just the pointer
    // to the text, which is enough for the string literals below.
    const auto frame = [](const char* hex) { return [hex](sim::Key& key) { AlwaysFrame(key, Hex(hex)); }; };
    const struct {
        const char* name;
        Via via;
        std::function<void(sim::Key&)> hang;
    } hung[] = {
        {"hinted busy frames", Via::HidFeature, busy},
        {"busy frames without a hint", Via::HidFeature, frame("01 00 00 00 00 00 00 60")},
        {"not-ready frames", Via::HidFeature, frame("01 00 00 00 00 00 86 00")},
        {"frames of an unknown status", Via::HidFeature, frame("01 00 00 00 00 00 00 42")},
        {"busy chunks", Via::HidChunks, busy},
        {"9060", Via::Pcsc, busy},
        {"busy blocks", Via::ScsiKvKey, busy},
    };
    for (const auto& [name, via, hang] : hung) {
        SCOPED_TRACE(testing::Message() << NameOf(via) << ", " << name);
        DeviceRig rig;
        sim::Key& key = Attach(rig, via);
        hang(key);
        // Ends both kinds of hang, the busy flag and the replaced frames, so it works for each
        // row. ReturnsWithin gets it so that a command that does not give up can still be brought
        // to an end.
        const auto release = [&key] {
            const auto lock = key.Lock();
            key.ways().busyForEver = false;
            key.SpoilFrames(nullptr);
        };
        const PollCommand poll = MakePollCommand(1300);
        const struct {
            Bytes command;
            u32 result;
            u32 limitMs;
        } waits[] = {{kGetChallenge, DEV_E_IO_TIMEOUT, kCommandLimitMs},
                     {Bytes(poll.begin(), poll.end()), DEV_E_WAIT_TIMEOUT, 1300}};
        for (const auto& wait : waits) {
            const u64 before = KvGetTickCountMs();
            EXPECT_EQ(ReturnsWithin(
                          kPatienceMs, [&] { return Send(wait.command).result; }, release),
                      wait.result);
            const u64 waited = KvGetTickCountMs() - before;
            std::printf("%s, %s, %s: given up after %.1f s\n", NameOf(via), name,
                        wait.limitMs == kCommandLimitMs ? "a command" : "a poll", static_cast<double>(waited) / 1000);
            // The lower bound matters as much as the upper one: a manager that gave up early would
            // drop a key that is merely slow. One second of overshoot is allowed, so the poll must
            // end before 2300 ms.
            EXPECT_TRUE(waited >= wait.limitMs && waited < wait.limitMs + 1000) << waited;
        }
        release();
        // Giving up must leave the slot usable, so the next command works without a refresh.
        EXPECT_EQ(Send(kGetChallenge).data.size(), 8u);
    }
}
#endif

TEST(Pcsc, RecoversFromAResetARestartAndAReplug) {
    DeviceRig rig;
    sim::Key& key = Attach(rig, Via::Pcsc);
    rig.pcsc().ResetCard(kReader);
    // A card that was reset is still the same key in the same slot, so there is no change to
    // report, and the next command has to renew the connection itself.
    EXPECT_EQ(Refresh(), Changes{});
    EXPECT_EQ(Send(kSelectZone2), Reply{});
    rig.pcsc().Restart();
    EXPECT_EQ(Send(kSelectZone2), Reply{});
    key.Pull();
    EXPECT_EQ(Send(kSelectZone2).result, kPcscReaderUnavailable);
    key.Plug();
    // No refresh ran between pulling and plugging, so the slot was not given up and the command
    // alone has to connect again.
    EXPECT_EQ(Send(kSelectZone2), Reply{});
    EXPECT_EQ(Send(kSelectZone2, DEV_CHANNEL_HID_SECURE).result, DEV_E_INVALID_PARAM);
    // Failed and repeated commands must have closed their transactions too; an open one would shut
    // other programs out of the card.
    EXPECT_FALSE(rig.pcsc().inTransaction());
}

// An empty controller, and behind a second one a hub in a hub, with a loop back to the top.
void Plant(sim::HubTree& tree) {
    tree.AddController(0, "EMPTY", 2);
    tree.AddController(9, "ROOT", 3);
    // Port 1 of ROOT leads to ROOT again. A walk without a limit on its depth would go round here
    // for ever.
    tree.AddHub("ROOT", 1, "ROOT", 3);
    tree.AddHub("ROOT", 3, "HUB", 12);
    // Shares its maker and product names with the reader below but has a HID interface. The reader
    // test expects 0x11110002, so the search has to pass over this device although it comes first.
    tree.AddDevice("ROOT", 2, {0x11110001, "mouse", "Acme", "Reader", {{sim::kUsbClassHid}}});
    tree.AddDevice("HUB", 1, {0x11110002, "reader", "Acme", "Reader", {{}}, {0x0804, 0x0409}});
    tree.AddDevice("HUB", 2,
                   {0x11110003, "keyboard", "Acme", "Keyboard", {{sim::kUsbClassHid, "Keys"}, {.name = "Slot"}}});
    // The driver key is that of the rig's first device, which ties this port to the key and lets
    // the hub walk arrive at port 7.
    tree.AddDevice("HUB", 7, {0x5B2FD072, KeyRig::DriverKey(0)});
}

TEST(Pcsc, FindsAReadersIdsByInstanceNameOrUsbStrings) {
    // An id of 0 means that the reader is not taken for a key and slot 1 stays empty. (0A1G) fails
    // because G is no hex digit. "ACME reader" matches in spite of its capitals, and "Acme Slot"
    // matches through the name of an interface, not of the product.
    const struct {
        const char* reader;
        const char* instanceId;
        u32 id;
    } cases[] = {
        {"Other Reader 0", "USB\\VID_2222&PID_00AB\\1", 0x222200AB},
        {"Korvantex USB Key(0A12) 1", "", 0x5B2F0A12},
        {"Korvantex USB Key(0A1G) 1", "", 0},
        {"Mingwah Aohan eKey 0", "", 0x04B41234},
        {"Korvantex eKey 0", "USB\\VID_5B2F&PID_D072\\1", 0},
        {"ACME reader 0", "", 0x11110002},
        {"Acme Slot 0", "", 0x11110003},
        {"Acme Keyboard 0", "", 0},
    };
    for (const auto& test : cases) {
        DeviceRig rig;
        Plant(rig.hubTree());
        rig.AddReaderKey(test.reader, test.instanceId);
        EXPECT_EQ(Refresh().arrived.size(), test.id != 0 ? 1u : 0u) << test.reader;
        EXPECT_EQ(NumberParam(1, DEV_PARAM_DEVICE_ID), test.id) << test.reader;
    }
}

TEST(Pcsc, GivesUpTheTreeAfterThreeSearches) {
    // The refreshes before Plant() search an empty tree. After two of them the third search still
    // finds the reader; after three there is no further search, although the reader is now in the
    // tree.
    for (const unsigned failures : {2u, 3u}) {
        DeviceRig rig;
        rig.AddReaderKey("Acme Reader 0", "");
        for (unsigned i = 0; i < failures; ++i) Refresh();
        Plant(rig.hubTree());
        EXPECT_EQ(Refresh().arrived.size(), failures < 3 ? 1u : 0u);
    }
}

TEST(HubWalk, FindsTheKeysPortAlsoForACompositeDevice) {
    for (const char* path : {"hid#vid_5b2f&pid_d072#1", "hid#vid_5b2f&pid_d072&mi_01#1"}) {
        DeviceRig rig;
        rig.AddKey();
        rig.SetDevicePath(0, path);
        Refresh();
        // Nothing is planted yet, so the port is unknown. The second query finds it without a
        // refresh in between, so the first, empty result must not be kept.
        EXPECT_EQ(TextParam(1, DEV_PARAM_HUB_PORT), "");
        Plant(rig.hubTree());
        EXPECT_EQ(TextParam(1, DEV_PARAM_HUB_PORT), "HUBPort07");
    }
}

TEST(HubWalk, SurvivesAnyCutOrChangedDescriptor) {
    constexpr u32 kGetDescriptor = 0x220410;
    // The answer repeats the request's 12 bytes before the descriptor, and a USB device descriptor
    // has 18 bytes, so the loop below goes through positions 0 to 29.
    constexpr size_t kRequestSize = 12;
    DeviceRig rig;
    sim::HubTree& tree = rig.hubTree();
    tree.AddController(0, "ROOT", 1);
    tree.AddDevice("ROOT", 1, {0x11110002, "reader", "Acme", "Reader", {{}}});
    // Shows that the search succeeds with whole answers, so that a miss below is due to the
    // damage.
    ASSERT_EQ(UsbFindIdByName("Acme Reader"), 0x11110002u);

    for (size_t at = 0; at < kRequestSize + 18; ++at) {
        tree.SpoilAnswers([at](u32 code, Bytes& answer) {
            // Cuts each descriptor answer to `at` bytes, strings included. Even at 29, where one
            // byte of the device descriptor is missing, the device must not be matched.
            if (code == kGetDescriptor) answer.resize(std::min(answer.size(), at));
        });
        EXPECT_EQ(UsbFindIdByName("Acme Reader"), std::nullopt) << at;
        for (const u8 value : Hex("00 01 FF")) {
            tree.SpoilAnswers([=](u32 code, Bytes& answer) {
                if (code == kGetDescriptor && at < answer.size()) answer[at] = value;
            });
            // Asks for a name that no device has, because a changed byte may well leave "Acme
            // Reader" readable. What counts is that the walk ends, stays inside the answer
            // whatever its length fields say, and finds no false match.
            EXPECT_EQ(UsbFindIdByName("Acme Writer"), std::nullopt) << at;
        }
    }
}

}  // namespace
