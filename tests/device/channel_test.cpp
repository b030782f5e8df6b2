// Continuations, key negotiation and secure messaging.
#include <functional>

#include "tests/device/device_fixture.h"
#include "tests/support/fake_random.h"

namespace {

// The two sizes bound the tampering tests: request data is counted back from the end of the
// command, the answer forward from its first byte.
struct ChannelKind {
    u32 id;
    u16 cosVersion;
    // Of the negotiation.
    size_t requestDataSize;
    size_t answerSize;
};

class SecureChannel : public testing::TestWithParam<ChannelKind> {
protected:
    // The version always comes from the test parameter, whatever the given options say. The trace
    // counts negotiations by the first four bytes of their command.
    sim::Key& Attach(sim::CardOptions card = {}) {
        card.cosVersion = GetParam().cosVersion;
        sim::Key& key = rig_.Attach(card);
        key.card().OnTrace([this](const sim::Exchange& exchange) {
            if (std::ranges::equal(exchange.command.first(4), Hex("80 33 4B 4E"))) ++negotiations_;
        });
        return key;
    }
    static Reply Secure(ByteSpan command = kSelectZone2) { return Send(command, GetParam().id); }

    DeviceRig rig_;
    unsigned negotiations_ = 0;
};

INSTANTIATE_TEST_SUITE_P(, SecureChannel,
                         testing::Values(ChannelKind{DEV_CHANNEL_RSA, 0x0202, 132, 384},
                                         ChannelKind{DEV_CHANNEL_SM2, 0x0205, 68, 312}),
                         [](const auto& channel) { return channel.param.id == DEV_CHANNEL_RSA ? "Rsa" : "Sm2"; });

TEST_P(SecureChannel, CarriesEveryPaddingAndLengthInOneSession) {
    sim::Key& key = Attach({.maxResponse = 4096, .maxCommand = 4096});
    // The 33 sizes in a row meet every remainder for blocks of 8 and of 16 bytes, and pass 255 and
    // 256 on the way.
    for (size_t size = 225; size < 258; ++size) ExpectRoundTrip(key, GetParam().id, size);
    ExpectRoundTrip(key, GetParam().id, 4073);
    // UpdateBinary adds 7 bytes, so this command has 4097, one more than the key takes, even
    // before it is sealed. The 4073 above make 4080.
    EXPECT_EQ(Secure(UpdateBinary(Bytes(4090))).result, DEV_E_INVALID_PARAM);
    EXPECT_EQ(Secure(Hex("00 A4 00 00 02 7777")).result, CardStatus(0x6A82));
    // Neither the command refused for its size nor the card's own error status may end the
    // session.
    EXPECT_EQ(negotiations_, 1u);

    // Sixteen random bytes won't turn up in the sealed command by chance, so finding them would
    // mean that they were sent in clear.
    const Bytes secret = RandomBytes(16);
    Secure(UpdateBinary(secret));
    EXPECT_FALSE(Contains(key.lastCommand(), secret));
}

TEST_P(SecureChannel, WorksThroughEveryContinuationAtOnce) {
    sim::Key& key = Attach({.answerPiece = 100, .pendingResults = true, .envelope = true});
    const u32 on = 1;
    // Envelopes must be turned on in the device manager as well as in the simulated card.
    DevMgrSetParam(1, DEV_PARAM_ENVELOPE, &on, sizeof(on));
    ExpectRoundTrip(key, GetParam().id, 1000);
}

TEST_P(SecureChannel, RefusesAKeyFromAnotherIssuer) {
    Attach({.foreignIssuer = true});
    EXPECT_EQ(Secure().result, DEV_E_NEGOTIATION);
}

TEST_P(SecureChannel, RefusesAnyChangedByteOfTheNegotiation) {
    // Each try costs a key pair, which is slow under emulation.
    constexpr size_t kStep = sizeof(void*) == 4 ? 127 : 1;
    sim::Key& key = Attach();
    for (size_t at = 0; at < GetParam().answerSize; at += kStep) {
        // No session exists after a failed try, so the first answer of each Secure call is the
        // negotiation's.
        key.SpoilAnswer(1, [at](Bytes& answer) { answer.at(at) ^= 1; });
        ASSERT_EQ(Secure().result, DEV_E_NEGOTIATION) << at;
    }
    for (size_t fromEnd = 1; fromEnd <= GetParam().requestDataSize; fromEnd += kStep) {
        // Passes the command on to the real card with one byte changed. Counting from the end
        // keeps the change inside the data and off the header.
        key.Impersonate([&key, fromEnd](ByteSpan command) {
            Bytes changed(command.begin(), command.end());
            changed.at(changed.size() - fromEnd) ^= 2;
            return key.card().Transmit(changed);
        });
        ASSERT_EQ(Secure().result, DEV_E_NEGOTIATION) << fromEnd;
    }
    key.Impersonate(nullptr);
    EXPECT_EQ(Secure(), Reply{});
}

TEST_P(SecureChannel, RefusesAReplayedCutOrLongNegotiationAnswer) {
    sim::Key& key = Attach();
    Bytes recorded;
    // Changes nothing and only keeps a copy of the genuine answer.
    key.SpoilAnswer(1, [&](Bytes& answer) { recorded = answer; });
    ASSERT_EQ(Secure(), Reply{});
    // Ends the session, so that the cases below negotiate afresh and a recorded answer meets a new
    // request.
    DevMgrClose(1);
    Refresh();

    // The last two bytes are the status word. Taking out the third from the end cuts the data by
    // one byte, and inserting before the last two lengthens it by one, with the status intact both
    // times. A bare status is no failed negotiation and is handed on as the card's own.
    const std::pair<sim::Key::Spoiler, u32> cases[] = {
        {[&](Bytes& answer) { answer = recorded; }, DEV_E_NEGOTIATION},
        {[](Bytes& answer) { answer.erase(answer.end() - 3); }, DEV_E_NEGOTIATION},
        {[](Bytes& answer) { answer.insert(answer.end() - 2, 0); }, DEV_E_NEGOTIATION},
        {[](Bytes& answer) { answer = Hex("6FF2"); }, CardStatus(0x6FF2)},
    };
    for (const auto& [spoiler, result] : cases) {
        key.SpoilAnswer(1, spoiler);
        EXPECT_EQ(Secure().result, result);
    }
}

// A changed block decrypts to noise, which fails the padding or, rarely, the length.
u32 AsSpoiled(u32 result) {
    return result == DEV_E_SM_BAD_LENGTH ? DEV_E_SM_BAD_PADDING : result;
}

TEST_P(SecureChannel, OnlyACommandThatTheKeyDidNotRunIsSentAgain) {
    sim::Key& key = Attach();
    unsigned runs = 0;
    // Takes the place of the handler that Attach installed, so it has to count negotiations
    // itself. The trace shows commands as the card runs them, which is why a sealed command can be
    // compared with its clear form.
    key.card().OnTrace([&](const sim::Exchange& exchange) {
        if (std::ranges::equal(exchange.command, kSelectZone2)) ++runs;
        if (std::ranges::equal(exchange.command.first(4), Hex("80 33 4B 4E"))) ++negotiations_;
    });
    // Opens the session first. Otherwise the first spoiled answer would be the negotiation's and
    // not the command's.
    ASSERT_EQ(Secure(), Reply{});

    const sim::Key::Spoiler notWholeBlocks = [](Bytes& answer) { answer.erase(answer.begin()); };
    // The third byte from the end is the last one before the status word, so the change falls in
    // the last sealed block.
    const sim::Key::Spoiler lastBlockChanged = [](Bytes& answer) { answer.at(answer.size() - 3) ^= 1; };
    const struct {
        sim::Key::Spoiler spoiler;
        u32 result;
    } spoiled[] = {
        {notWholeBlocks, DEV_E_SM_BAD_LENGTH},
        {lastBlockChanged, DEV_E_SM_BAD_PADDING},
        {[](Bytes& answer) { answer = kOk; }, DEV_E_SM_BAD_PADDING},
        {[](Bytes& answer) { answer = Hex("6A82"); }, CardStatus(0x6A82)},
        {[](Bytes& answer) { answer = Hex("6FF2"); }, CardStatus(0x6FF2)},
    };
    for (const auto& [spoiler, result] : spoiled) {
        SCOPED_TRACE(&spoiler - &spoiled[0].spoiler);
        negotiations_ = runs = 0;
        key.SpoilAnswer(1, spoiler);
        const u32 sent = Secure().result;
        // Only where bad padding is expected may a bad length stand for it; the case that expects
        // a bad length must get exactly that.
        EXPECT_EQ(result == DEV_E_SM_BAD_PADDING ? AsSpoiled(sent) : sent, result);
        // The card ran the command although its answer was unusable, so sending it again would run
        // it twice.
        EXPECT_EQ(runs, 1u);
        // The next command must work whether the failure kept the session or ended it, at the cost
        // of one negotiation at most. It also leaves a session ready for the next case.
        EXPECT_EQ(Secure(), Reply{});
        EXPECT_LE(negotiations_, 1u);
    }

    // A key that has forgotten the session refuses in clear, and the command goes again in a new one.
    negotiations_ = runs = 0;
    key.card().ForgetSessions();
    EXPECT_EQ(Secure(), Reply{});
    EXPECT_EQ(runs, 1u);
    EXPECT_EQ(negotiations_, 1u);
}

// The key has run the command whether its sealed answer or the frame around it is spoiled on the way back.
TEST_P(SecureChannel, ASpoiledAnswerToAPinVerificationCostsOneTryOnly) {
    sim::Key& key = Attach();
    unsigned verifications = 0;
    // Adds one for each command whose second byte is 82, the PIN verification sent below.
    key.card().OnTrace([&](const sim::Exchange& exchange) { verifications += exchange.command[1] == 0x82; });
    const auto spoilTheSealedAnswer = [&] {
        key.SpoilAnswer(1, [](Bytes& answer) { answer.at(answer.size() - 3) ^= 1; });
    };
    constexpr u8 kPlainFrameType = 0x04;
    constexpr size_t kFrameTypeOffset = 2;
    bool struck = false;
    const auto giveTheAnswerFrameNoKnownType = [&] {
        struck = false;
        key.SpoilFrames([&](Bytes& frame) {
            // Only the first frame of the plain type is changed. The size test comes before the
            // type is read, as a shorter frame has no byte at that offset.
            if (struck || frame.size() <= kFrameTypeOffset || frame[kFrameTypeOffset] != kPlainFrameType) return;
            frame[kFrameTypeOffset] = 0x05;
            struck = true;
        });
    };
    const struct {
        std::function<void()> spoil;
        u32 result;
    } cases[] = {{spoilTheSealedAnswer, DEV_E_SM_BAD_PADDING}, {giveTheAnswerFrameNoKnownType, DEV_E_BAD_FRAME}};

    for (const auto& [spoil, result] : cases) {
        SCOPED_TRACE(&spoil - &cases[0].spoil);
        // Makes sure of a session, which the case before may have ended, so that what gets spoiled
        // is the answer to the verification and not to a negotiation.
        ASSERT_EQ(Secure(Hex("00 84 00 00 10")).data.size(), 16u);
        verifications = 0;
        const unsigned triesBefore = key.card().TriesLeft(sim::Pin::User);
        spoil();
        EXPECT_EQ(AsSpoiled(Secure(Hex("80 82 00 01 08 0001020304050607")).result), result);
        key.SpoilFrames(nullptr);
        EXPECT_EQ(verifications, 1u);
        // The PIN is wrong, so each run costs a try. A silent repeat would show up as two
        // verifications and two lost tries.
        EXPECT_EQ(key.card().TriesLeft(sim::Pin::User), triesBefore - 1);
    }
}

// ECB lets a recorded block stand anywhere. The padding and the length that a command fixes are what is left to check.
TEST_P(SecureChannel, RefusesAnAnswerWhosePaddingOrLengthIsWrong) {
    const size_t block = GetParam().id == DEV_CHANNEL_SM2 ? 16 : 8;
    sim::Key& key = Attach();
    // Lets the answer through unchanged and returns its sealed part without the two status bytes.
    // A session must be open already, or the recording would hold the negotiation's answer.
    const auto recordAnswer = [&](const Bytes& command) {
        Bytes recorded;
        key.SpoilAnswer(1, [&](Bytes& answer) { recorded = answer; });
        EXPECT_EQ(Secure(command).result, 0u);
        return Bytes(recorded.begin(), recorded.end() - 2);
    };

    // An answer of two blocks with one byte of padding, and a block of data chosen to end in 90 00 55.
    Bytes file = RandomBytes(3 * block);
    const Bytes ending = Hex("9000 55");
    // With blocks of 8 the three bytes land at offsets 12 to 14 of the file, just behind the 12
    // bytes that the shorter read asks for.
    std::ranges::copy(ending, file.begin() + static_cast<std::ptrdiff_t>(2 * block - 4));
    ASSERT_EQ(Secure(kSelectZone2), Reply{});
    ASSERT_EQ(Secure(UpdateBinary(file)), Reply{});
    const Bytes opening = recordAnswer(ReadBinary(2 * block - 4));
    const Bytes chosen = recordAnswer(ReadBinary(3 * block - 3));
    // The first block of the short answer is followed by the second of the long one. The result
    // has the right data, then 90 00 where the status belongs, then 55 where padding should begin,
    // so nothing but the padding check can refuse it.
    const Bytes forged = Join({std::span(opening).first(block), std::span(chosen).subspan(block, block), kOk});
    key.SpoilAnswer(1, [&](Bytes& answer) { answer = forged; });
    EXPECT_EQ(Secure(ReadBinary(2 * block - 4)).result, DEV_E_SM_BAD_PADDING);

    // Each refusal ends the session, so each answer is recorded in the session in which it is replayed.
    const Bytes challenge = Hex("00 84 00 00 08");
    // Every recorded answer has sound padding and fails by length alone: no data where some is
    // due, 8 bytes where none is due, or 8 where 9 were asked for.
    const std::pair<Bytes, Bytes> misfits[] = {
        {kSelectZone2, ReadBinary(block)},   {kSelectZone2, challenge},  {challenge, kSelectZone2},
        {challenge, UpdateBinary(Bytes(8))}, {challenge, ReadBinary(9)},
    };
    for (const auto& [recordedFor, command] : misfits) {
        SCOPED_TRACE(&recordedFor - &misfits[0].first);
        ASSERT_EQ(Secure(kSelectZone2), Reply{});
        const Bytes recorded = Join({recordAnswer(recordedFor), kOk});
        key.SpoilAnswer(1, [&](Bytes& answer) { answer = recorded; });
        EXPECT_EQ(Secure(command).result, DEV_E_SM_BAD_LENGTH);
    }
}

TEST(Channel, AFailedGeneratorIsReportedAndNothingGoesOutInClear) {
    DeviceRig rig;
    sim::Key& key = rig.Attach();
    {
        // The generator fails for as long as this object lives, so the block ends before the
        // working half of the test.
        const FakeRandom failing;
        for (const u32 channel : {DEV_CHANNEL_HID_SECURE, DEV_CHANNEL_RSA, DEV_CHANNEL_SM2}) {
            EXPECT_EQ(Send(kSelectZone2, channel).result, KV_E_RANDOM_FAILED) << channel;
        }
    }
    // Not even a negotiation may have been sent, let alone the command itself in clear.
    EXPECT_EQ(key.commandCount(), 0u);

    Bytes lastFrame;
    key.SpoilFrames([&](Bytes& frame) { lastFrame = frame; });
    const Reply challenge = Send(kGetChallenge, DEV_CHANNEL_HID_SECURE);
    ASSERT_EQ(challenge.data.size(), 8u);
    EXPECT_FALSE(Contains(lastFrame, challenge.data));
}

TEST(Channel, AWakeFromSleepEndsTheSessionBeforeItIsUsed) {
    DeviceRig rig;
    sim::Key& key = rig.Attach();
    ASSERT_EQ(Send(kSelectZone2, DEV_CHANNEL_SM2), Reply{});
    rig.SleepAndWake();
    // The device keeps its slot through the sleep, so the refresh has no change to report although
    // the session is gone.
    EXPECT_EQ(Refresh(), Changes{});

    const size_t before = key.commandCount();
    EXPECT_EQ(Send(kSelectZone2, DEV_CHANNEL_SM2), Reply{});
    Refresh();
    EXPECT_EQ(Send(kSelectZone2, DEV_CHANNEL_SM2), Reply{});
    EXPECT_EQ(key.commandCount() - before, 3u) << "one negotiation and the two commands";
    EXPECT_EQ(Send(kSelectZone2, DEV_CHANNEL_RSA_A).result, DEV_E_NEGOTIATION);
}

TEST(Channel, APollWaitsForTheButtonAndIsNeverRepeated) {
    DeviceRig rig;
    sim::Key& key = rig.Attach({.button = sim::Button::None, .confirmSettings = true});
    const Bytes changeSetting = Hex("80 33 00 00 03 E0 01 01");
    ASSERT_EQ(Send(changeSetting, DEV_CHANNEL_SM2).result, CardStatus(0x908E));
    // Polls don't add to this count. If it has grown by the end, something else was sent, such as
    // a new negotiation or the first command again.
    const size_t commands = key.commandCount();
    EXPECT_EQ(Send(MakePollCommand(30), DEV_CHANNEL_SM2).result, DEV_E_WAIT_TIMEOUT);
    key.card().Press(sim::Button::Refuse);
    EXPECT_EQ(Send(MakePollCommand(30), DEV_CHANNEL_SM2).result, CardStatus(0x6FF8));

    // For an ordinary command a lost session is replaced and the command sent again; a poll must
    // report the loss instead.
    AlwaysFrame(key, Hex("01 03 04 6FFB"));
    EXPECT_EQ(Send(MakePollCommand(30), DEV_CHANNEL_SM2).result, DEV_E_SESSION_LOST);
    EXPECT_EQ(key.commandCount(), commands);
}

TEST(Channel, ContinuationsFollowTheKeysStatusWords) {
    struct Step {
        Bytes command;
        Bytes answer;
    };
    // With 7 bytes of header this makes 300, which envelopes carry as 255 and 45 (2D), followed by
    // an empty one that fetches the answer.
    const Bytes extended = UpdateBinary(RandomBytes(293));
    const Bytes firstEnvelope = Join({Hex("00 C2 00 00 FF"), std::span(extended).first(255)});
    // After 61xx the low byte is the length asked for next, as in 6110 and then C0 with 10. Pieces
    // are joined in order, but a final error drops those already read, and data in the answer to
    // an envelope other than the last is ignored. 6FFA earns one repeat, and a second 6FFA is
    // returned to the caller.
    const struct {
        Bytes command;
        std::vector<Step> steps;
        Reply reply;
    } cases[] = {
        {kGetChallenge,
         {{kGetChallenge, Hex("01 6AA6")},
          {Hex("00 A6 00 00 08"), Hex("02 6110")},
          {Hex("00 C0 00 00 10"), Hex("03 9000")}},
         {0, Hex("01 02 03")}},
        {kGetChallenge,
         {{kGetChallenge, Hex("01 6101")}, {Hex("00 C0 00 00 01"), Hex("02 6985")}},
         {CardStatus(0x6985)}},
        {kGetChallenge, {{kGetChallenge, Hex("6FFA")}, {kGetChallenge, Hex("01 9000")}}, {0, Hex("01")}},
        {kGetChallenge, {{kGetChallenge, Hex("6FFA")}, {kGetChallenge, Hex("6FFA")}}, {CardStatus(0x6FFA)}},
        {extended,
         {{firstEnvelope, Hex("EE 9000")},
          {Join({Hex("00 C2 00 00 2D"), std::span(extended).last(45)}), kOk},
          {Hex("00 C2 00 00 00"), Hex("01 9000")}},
         {0, Hex("01")}},
        {extended, {{firstEnvelope, Hex("6700")}}, {CardStatus(0x6700)}},
        {kGetChallenge, {{kGetChallenge, Hex("6FF2")}}, {CardStatus(0x6FF2)}},
    };

    DeviceRig rig;
    sim::Key& key = rig.Attach();
    const u32 on = 1;
    DevMgrSetParam(1, DEV_PARAM_ENVELOPE, &on, sizeof(on));
    for (const auto& test : cases) {
        size_t next = 0;
        key.Impersonate([&](ByteSpan command) {
            EXPECT_TRUE(std::ranges::equal(command, test.steps.at(next).command)) << &test - cases;
            // A command beyond the scripted steps makes at() throw, and the check of next after
            // the call catches steps that were never reached.
            return test.steps.at(next++).answer;
        });
        EXPECT_EQ(Send(test.command), test.reply) << &test - cases;
        EXPECT_EQ(next, test.steps.size()) << &test - cases;
    }
    EXPECT_EQ(NumberParam(1, DEV_PARAM_FLAGS), DEV_ENTRY_PRESENT | DEV_ENTRY_ENVELOPE) << "after 6FF2";
}

TEST(Channel, ContinuationsEndAtTheAnswerBuffer) {
    DeviceRig rig;
    sim::Key& key = rig.Attach();
    const Bytes half = RandomBytes(kDevMaxAnswer / 2);
    // The first answer announces more, and the follow-up, known by its C0, ends the chain with the
    // buffer filled by the two halves.
    key.Impersonate([&](ByteSpan command) { return Join({half, command[1] == 0xC0 ? kOk : Hex("6100")}); });
    EXPECT_EQ(Send(kGetChallenge), (Reply{0, Join({half, half})}));
    // A caller that passes no buffer and no size still gets the result.
    EXPECT_EQ(DevMgrTransmit(1, DEV_CHANNEL_PLAIN, kGetChallenge.data(), Size32(kGetChallenge), nullptr, nullptr), 0u);

    for (const Bytes& status : {Hex("6100"), Hex("6AA6")}) {
        // Three pieces of a third plus one byte exceed the buffer whatever its size. A bare status
        // adds no data and would never fill it, so there a limit on the number of rounds has to
        // end the loop. Both failures hand back no data.
        AlwaysAnswer(key, Join({Bytes(kDevMaxAnswer / 3 + 1), status}));
        EXPECT_EQ(Send(kGetChallenge), Reply{DEV_E_BAD_FRAME});
        AlwaysAnswer(key, status);
        EXPECT_EQ(Send(kGetChallenge), Reply{DEV_E_RETRIES});
    }
}

}  // namespace
