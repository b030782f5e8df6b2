// Signatures that the key shows before it makes them, and with them the wait for the key's user.
#include <cstdio>
#include <ctime>

#include "common/os/system.h"
#include "tests/support/reference_crypto.h"
#include "tests/support/returns_within.h"
#include "tests/support/token_fixture.h"
#include "tests/support/transaction.h"
#include "token/card/status.h"
#include "token/confirmation.h"
#include "token/hash_record.h"
#include "ui/client.h"
#include "ui/hidden_dialog.h"
#include "ui/requests.h"

namespace {

// In place of the UI client and its server, this program has a record of what they were asked.
struct Notices {
    // Prepared commands that have not been closed yet; it must be back at 0 when a signature ends,
    // however it ends.
    int open = 0;
    std::vector<UIConfirmPayload> shown;
    int updates = 0;
    int queries = 0;
    bool failPrepare = false;
    bool failCommit = false;
    std::function<void(UICommandRecord&)> onQuery;
} notices;

}  // namespace

bool UIPrepareCommand(UICommandRecord* /*rec*/) {
    // Adds 1 only on success, so a command that could not be prepared needs no closing.
    notices.open += !notices.failPrepare;
    return !notices.failPrepare;
}

bool UICommitCommand(UICommandRecord* rec) {
    // Recorded even where the commit is then made to fail.
    notices.shown.push_back(rec->payload.confirm);
    rec->status = UI_STATUS_OPEN;
    return !notices.failCommit;
}

bool UIWaitCommand(UICommandRecord* rec) {
    ++notices.queries;
    // Lets a test act in the middle of the wait, for instance to end the notice by changing its
    // status or to pull the key.
    if (notices.onQuery) notices.onQuery(*rec);
    return true;
}

bool UIUpdateCommand(UICommandRecord* /*rec*/) {
    ++notices.updates;
    return true;
}

bool UICloseCommand(UICommandRecord* /*rec*/) {
    --notices.open;
    return true;
}

u32 UIRunWithHiddenDialog(const UICommandRecord& /*rec*/, const std::function<u32()>& worker) {
    return worker();
}

namespace {

constexpr u32 kUtf8CharSet = 0;
constexpr u32 kContainer = 1;
// The two keys have different key specs, so one container holds both.
constexpr u32 kRsaKey = SLOT_KEYSPEC_EXCHANGE;
constexpr u32 kSm2Key = SLOT_KEYSPEC_SIGNATURE;

class DisplaySignTest : public TokenTest {
protected:
    void TearDown() override {
        EXPECT_EQ(notices.open, 0);
        // SlotNoUiMode is global and would otherwise carry over into the next test.
        SlotNoUiMode = 1;
    }

    void Provision(const sim::CardOptions& options = {}) {
        // The UI stays off while the keys are made. It is turned on, and the record emptied, only
        // at the end, so that tests see nothing but the notices of their signatures.
        SlotNoUiMode = 1;
        Attach(options);
        Login();
        u32 index = 0;
        ASSERT_EQ(driver.SetCharSet(kSlot, kUtf8CharSet), 0U);
        ASSERT_EQ(driver.CntCreate(kSlot, 0, "payments", &index), 0U);
        ASSERT_EQ(driver.CntGenKey(kSlot, 0, kContainer, kRsaKey, SLOT_KEYGEN_RSA, 1024, 0), 0U);
        ASSERT_EQ(driver.CntGenKey(kSlot, 0, kContainer, kSm2Key, SLOT_KEYGEN_ECC, 256, 0), 0U);
        notices = {};
        SlotNoUiMode = 0;
    }

    KvKeyRecord PublicKey(u32 keySpec) const {
        KvKeyRecord record{};
        EXPECT_EQ(driver.CntReadPubKey(kSlot, 0, kContainer, keySpec, &record), 0U);
        return record;
    }

    // All of `message` goes to the key.
    static HashSignPart Part(KvHashAlgId hash, std::string_view message) {
        HashSignPart part{};
        part.tokenAlg = hash;
        part.useSm2Z = 1;
        // The computer has hashed nothing beforehand.
        part.tokenOffset = kNoTokenOffset;
        // Only a pointer is stored, so the message must outlive the part.
        part.data = TextBytes(message).data();
        part.dataLen = Size32(message);
        // The array is copied with its closing zero.
        std::ranges::copy("Amount:1,250.00<BR>", part.displayText);
        return part;
    }

    u32 Sign(u32 keySpec, const HashSignPart& part, size_t room = 512) {
        trace.clear();
        // Filled with zeros at full size. An error returns before the resize, so a failed
        // signature leaves exactly `room` zero bytes to compare with.
        signature.assign(room, 0);
        u32 length = Size32(signature);
        KV_TRY(driver.CntSignWithConfirmation(kSlot, 0, kContainer, keySpec, &part, signature.data(), &length));
        signature.resize(length);
        return 0;
    }

    u32 Verify(u32 keySpec, const HashSignPart& part) const {
        const KvKeyRecord record = PublicKey(keySpec);
        return driver.VerifySignHashData(kSlot, &record, &part, signature.data(), Size32(signature));
    }

    // P1 of each signing command.
    Bytes Steps() const {
        Bytes steps;
        // The bytes of a command run CLA, INS, P1, P2, which puts P1 at index 2.
        for (const Bytes& command : Sent("80 38")) steps.push_back(command[2]);
        return steps;
    }

    static std::string TransactionOf(size_t length) {
        // Pads with hidden bytes. `length` must not be less than the bare transaction, or the
        // unsigned difference wraps.
        return Transaction(Encoding::Utf8, length - Transaction().size());
    }

    Bytes signature;
};

TEST_F(DisplaySignTest, ApprovedTransactionIsSignedInAsManyPiecesAsItNeeds) {
    // A message that fits in one command has step 1; a longer one starts with 4, goes on with 5
    // and ends with 6. The lengths lie on the limits: 1920 bytes fit and 1921 do not. SHA-1 still
    // ends with 1984 bytes, 31 blocks of 64, but SHA-512 with its blocks of 128 stops at 1920 and
    // needs a third command for one byte more. SM2 hashes the 32 bytes of Z before the message, so
    // its first limit is 1888.
    const struct {
        u32 keySpec;
        KvHashAlgId hash;
        size_t length;
        Bytes steps;
    } cases[] = {
        {kRsaKey, KV_HASH_SHA256, 1920, {1}},
        {kRsaKey, KV_HASH_SHA256, 1921, {4, 6}},
        {kRsaKey, KV_HASH_SHA1, 1920 + 1984, {4, 6}},
        {kRsaKey, KV_HASH_SHA512, 1920 + 1921, {4, 5, 6}},
        {kSm2Key, KV_HASH_SM3, 1888, {1}},
        {kSm2Key, KV_HASH_SM3, 1889, {4, 6}},
        {kSm2Key, KV_HASH_SM3, 7000, {4, 5, 5, 6}},
    };
    for (const u16 version : kBothChannels) {
        Provision({.cosVersion = version});
        for (const auto& [keySpec, hash, length, steps] : cases) {
            SCOPED_TRACE(testing::Message() << version << " " << length);
            const std::string message = TransactionOf(length);
            ASSERT_EQ(Sign(keySpec, Part(hash, message)), 0U);
            EXPECT_EQ(Steps(), steps);
            EXPECT_EQ(card().Screen(), kTransactionScreen);
            EXPECT_TRUE(ReferenceKey(PublicKey(keySpec)).VerifiesMessage(hash, TextBytes(message), signature));
        }
    }
}

TEST_F(DisplaySignTest, KeyAndComputerFinishAHashThatTheComputerBegan) {
    Provision();
    // The first 128 bytes are one whole SHA-384 block, which the computer hashes. The nine that
    // follow go to the key ahead of the XML.
    const std::string message = std::string(128 + 9, 'h') + Transaction();
    HashSignPart part = Part(KV_HASH_SHA384, std::string_view(message).substr(128));
    KvHashPtr head;
    ASSERT_EQ(KvHashInit(Out(head), nullptr, KV_HASH_SHA384), 0U);
    ASSERT_EQ(KvHashUpdate(head.get(), TextBytes(message).first(128)), 0U);
    ASSERT_EQ(KvHashGetState(head.get(), part.state, &part.tokenOffset), 0U);
    // SHA-384 works on eight words of 64 bits, so its state takes 64 bytes although the digest has
    // 48.
    part.stateLen = 64;
    // Skips the nine filler bytes, so that what the key shows starts at the XML.
    part.displayOffset = 9;

    ASSERT_EQ(Sign(kRsaKey, part), 0U);
    EXPECT_EQ(card().Screen(), kTransactionScreen);
    EXPECT_TRUE(ReferenceKey(PublicKey(kRsaKey)).VerifiesMessage(KV_HASH_SHA384, TextBytes(message), signature));
    EXPECT_EQ(Verify(kRsaKey, part), 0U);

    // The command carries the offset in one byte: a larger one is refused, not cut to another.
    HashSignPart far = part;
    // Cut to one byte, 0x109 would be 9, a valid offset, and the mistake would go unnoticed.
    far.displayOffset = 0x100 + 9;
    EXPECT_EQ(Sign(kRsaKey, far), SLOT_E_INVALID_PARAM);
    EXPECT_TRUE(Sent("80 38").empty());

    SpoilAnswers("80 38", [](Bytes& answer) { answer = Hex("6F EB"); });
    EXPECT_EQ(Sign(kRsaKey, part), SLOT_E_HASH_STATE);
}

TEST_F(DisplaySignTest, VerificationRefusesWhatWasNotSigned) {
    Provision();
    const std::string message = Transaction();
    // One hidden byte more: the key would show the same text, but the message is a different one.
    const std::string other = Transaction(Encoding::Utf8, 1);
    for (const auto& [keySpec, hash] : {std::pair{kRsaKey, KV_HASH_SHA256}, {kSm2Key, KV_HASH_SM3}}) {
        ASSERT_EQ(Sign(keySpec, Part(hash, message)), 0U);
        EXPECT_EQ(Verify(keySpec, Part(hash, message)), 0U);
        EXPECT_EQ(Verify(keySpec, Part(hash, other)), KV_E_VERIFY_FAILED);
        signature[9] ^= 1;
        EXPECT_EQ(Verify(keySpec, Part(hash, message)), KV_E_VERIFY_FAILED);
        // Also one byte short now, which must give the same code as a wrong signature.
        signature.pop_back();
        EXPECT_EQ(Verify(keySpec, Part(hash, message)), KV_E_VERIFY_FAILED);
    }
}

TEST_F(DisplaySignTest, NoticeCarriesTheTextAndOutlastsTheKeysInterimAnswers) {
    Provision({.pollStatuses = {0x90F0, 0x90B3, 0x9088, 0x90F0, 0x9089}});
    ASSERT_EQ(driver.Set2GSignTimeOut(kSlot, 45), 0U);
    const std::string message = Transaction();
    const auto before = static_cast<u32>(std::time(nullptr));
    ASSERT_EQ(Sign(kSm2Key, Part(KV_HASH_SM3, message)), 0U);
    const auto elapsed = static_cast<u32>(std::time(nullptr)) - before;

    ASSERT_EQ(notices.shown.size(), 1U);
    const UIConfirmPayload& payload = notices.shown[0];
    EXPECT_EQ(std::tuple(payload.operation, payload.value, payload.configFlags, payload.timeoutSec),
              std::tuple(1U, 1U, 1U, 45U));
    EXPECT_STREQ(payload.text, "Amount:1,250.00<BR>");
    // The product wraps in 32 bits, but so does the deadline, and their unsigned difference comes
    // out right. A deadline that is too early turns into a huge number and fails.
    EXPECT_LE(payload.deadlineMs - (before + 45) * 1000, elapsed * 1000);
    // Of these statuses 90F0 and 90B3 do not update the notice, as the test of the key that never
    // decides shows, so the two updates belong to 9088 and 9089.
    EXPECT_EQ(notices.updates, 2);

    SlotNoUiMode = 1;
    ASSERT_EQ(Sign(kSm2Key, Part(KV_HASH_SM3, message)), 0U);
    EXPECT_TRUE(ReferenceKey(PublicKey(kSm2Key)).VerifiesMessage(KV_HASH_SM3, TextBytes(message), signature));
}

TEST_F(DisplaySignTest, EveryOtherEndingGivesItsCodeAndNoSignature) {
    // With no button pressed the key goes on waiting, so what ends the signature is what `act`
    // does when the notice is queried.
    const auto meanwhile = [this](const std::function<void(UICommandRecord&)>& act) {
        card().SetButton(sim::Button::None);
        notices.onQuery = act;
    };
    const auto noticeEnds = [&](u32 status) { meanwhile([status](UICommandRecord& rec) { rec.status = status; }); };
    // "pulled" stands last because that key is gone afterwards; Provision plugs in a new one for
    // the next length.
    const struct {
        const char* name;
        std::function<void()> arrange;
        u32 result;
    } endings[] = {
        {"refused", [&] { card().SetButton(sim::Button::Refuse); }, SLOT_E_CANCELLED},
        {"timed out", [&] { card().SetButton(sim::Button::Timeout); }, SLOT_E_KEY_TIMEOUT},
        {"refused, no UI", [&] { card().SetButton(sim::Button::Refuse), SlotNoUiMode = 1; }, SLOT_E_CANCELLED},
        {"timed out, no UI", [&] { card().SetButton(sim::Button::Timeout), SlotNoUiMode = 1; }, SLOT_E_KEY_TIMEOUT},
        {"cancelled", [&] { noticeEnds(UI_STATUS_CANCELLED); }, SLOT_E_CANCELLED},
        {"notice gone", [&] { noticeEnds(UI_STATUS_DONE); }, SLOT_E_UI_ENDED},
        {"no server", [&] { notices.failPrepare = true; }, SLOT_E_UI_FAILED},
        {"notice not shown", [&] { meanwhile({}), notices.failCommit = true; }, SLOT_E_UI_FAILED},
        {"pulled", [&] { meanwhile([this](UICommandRecord&) { key().Pull(); }); }, SLOT_E_CANCELLED},
    };
    // 500 bytes go in one command and 5000 in several, so each ending is met in both forms.
    for (const size_t length : {500U, 5000U}) {
        Provision();
        const std::string message = TransactionOf(length);
        for (const auto& [name, arrange, result] : endings) {
            SCOPED_TRACE(testing::Message() << name << " " << length);
            // Emptied before `arrange`, which sets its own failures and hooks in it.
            notices = {};
            SlotNoUiMode = 0;
            arrange();
            EXPECT_EQ(Sign(kSm2Key, Part(KV_HASH_SM3, message)), result);
            EXPECT_EQ(signature, Bytes(512));
            EXPECT_FALSE(card().Asking());
            EXPECT_EQ(notices.open, 0);
        }
    }
}

#ifndef _WIN32
// However the key keeps saying that its user has not decided, the computer gives up once the time-out has passed, tells
// the key to stop, and the key serves the next command. Here a pause only moves the clock.
TEST_F(DisplaySignTest, AKeyThatNeverDecidesIsGivenUpAndStopped) {
    constexpr u32 kTimeoutSec = 45;
    constexpr u64 kTimeoutMs = u64{kTimeoutSec} * 1000;
    // What the computer waits past the key's own time-out, and the poll that may be on its way when that ends.
    constexpr u64 kMarginMs = 3000;
    constexpr u64 kPollMs = 1300;
    constexpr u32 kPatienceMs = 60'000;  // of real time; the twin's clock jumps over each pause
    // `restarts` is how often the key's answer makes the computer update the notice before it
    // gives up.
    const struct {
        const char* name;
        sim::CardOptions options;
        int restarts;
    } keys[] = {
        {"90F0", {.button = sim::Button::None}, 0},
        {"90B3", {.button = sim::Button::None, .pollStatuses = {0x90B3}, .pollStatusesForEver = true}, 0},
        {"9088", {.pollStatuses = {0x9088}, .pollStatusesForEver = true}, 2},
    };
    for (const auto& [name, options, restarts] : keys) {
        for (const bool ui : {true, false}) {
            SCOPED_TRACE(testing::Message() << name << (ui ? " with the UI" : " without it"));
            Provision(options);
            ASSERT_EQ(driver.Set2GSignTimeOut(kSlot, kTimeoutSec), 0U);
            SlotNoUiMode = ui ? 0 : 1;
            // Giving up must not cost the user a PIN try.
            const unsigned tries = card().TriesLeft(sim::Pin::User);
            const std::string message = Transaction();
            const u64 before = KvGetTickCountMs();
            // The second function gives the key its default options and an approval, so that a
            // signature still waiting can come to an end.
            const auto result = ReturnsWithin(
                kPatienceMs, [&] { return Sign(kSm2Key, Part(KV_HASH_SM3, message)); },
                [&] {
                    card().SetOptions({});
                    card().Press(sim::Button::Approve);
                });
            const u64 waited = KvGetTickCountMs() - before;
            std::printf("A key that answers %s for ever, %s: given up after %.1f s\n", name,
                        ui ? "with the UI" : "without it", static_cast<double>(waited) / 1000);

            EXPECT_EQ(result, SLOT_E_KEY_TIMEOUT);
            // Never before the key's own time-out, and each restart is asked for within a poll.
            EXPECT_GE(waited, kTimeoutMs);
            // For 9088 the limit is 45,000 + 3,000 + 3 * 1,300 = 51,900 ms; for the other two it
            // is 49,300 ms.
            EXPECT_LE(waited, kTimeoutMs + kMarginMs + static_cast<u64>(restarts + 1) * kPollMs);
            EXPECT_EQ(notices.updates, ui ? restarts : 0);
            // P1 of 2 is the command that tells the key to stop asking.
            EXPECT_FALSE(Sent("80 38 02 00").empty());
            EXPECT_FALSE(card().Asking());
            EXPECT_EQ(card().TriesLeft(sim::Pin::User), tries);

            card().SetOptions({});
            EXPECT_EQ(Sign(kSm2Key, Part(KV_HASH_SM3, message)), 0U);
        }
    }
}
#endif

TEST_F(DisplaySignTest, AnswerThatIsNoSignatureIsAnError) {
    Provision();
    const std::string message = Transaction();
    // An SM2 signature is two numbers of 32 bytes, so 63 is one byte too few.
    EXPECT_EQ(Sign(kSm2Key, Part(KV_HASH_SM3, message), 63), COS_E_BUFFER_TOO_SMALL);
    SpoilAnswers("80 38", [](Bytes& answer) {
        // Bare status words pass unchanged, so the wait goes on as usual. Only the answer that
        // carries the signature is reduced to a success without data.
        if (answer.size() > 2) answer = Hex("90 00");
    });
    EXPECT_EQ(Sign(kSm2Key, Part(KV_HASH_SM3, message)), COS_E_BAD_ANSWER);
}

}  // namespace
