// The request builders and the wait loop, over a UI client that this file plays, so that the server can misbehave.
#include "ui/requests.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include <gtest/gtest.h>

#include "common/os/system.h"
#include "device/device_manager.h"
#include "ui/client.h"
#include "ui/hidden_dialog.h"

namespace {

// The server's script and its record of what arrived, in one aggregate: assigning `{}` or a few
// named members puts the others back to their defaults.
struct FakeClient {
    bool commits = true;
    std::deque<u32> statuses = {UI_STATUS_OPEN, UI_STATUS_DONE};  // one for each exchange; then the server is dead
    std::function<void(UIPayload&)> answer = [](UIPayload&) {};
    std::vector<UICommandRecord> committed;
    std::vector<UICommandRecord> closed;
    bool keyPresent = true;

    // Each exchange uses up one status. The answer is written only with UI_STATUS_DONE; under
    // another status the payload comes back as it was sent.
    bool Exchange(UICommandRecord& rec) {
        if (statuses.empty()) return false;
        rec.status = statuses.front();
        statuses.pop_front();
        if (rec.status == UI_STATUS_DONE) answer(rec.payload);
        return true;
    }
} client;

}  // namespace

bool UIPrepareCommand(UICommandRecord* rec) {
    rec->status = UI_STATUS_PREPARED;
    return true;
}

bool UICommitCommand(UICommandRecord* rec) {
    // Copied before the exchange can write an answer into it, so tests see the request as it was
    // sent.
    client.committed.push_back(*rec);
    return client.commits && client.Exchange(*rec);
}

bool UIWaitCommand(UICommandRecord* rec) {
    return client.Exchange(*rec);
}

bool UICloseCommand(UICommandRecord* rec) {
    client.closed.push_back(*rec);
    return client.commits;
}

u32 UIRunWithHiddenDialog(const UICommandRecord& /*rec*/, const std::function<u32()>& worker) {
    return worker();
}

u32 DevMgrGetPresence(u32 /*slot*/, u32* state) {
    *state = client.keyPresent ? DEV_STATE_PRESENT : DEV_STATE_ABSENT;
    return 0;
}

namespace {

class Requests : public testing::Test {
protected:
    Requests() {
        // Both are globals that outlive a test. One test leaves SlotNoUiMode at 1, which would
        // switch the UI off for those that follow.
        client = {};
        SlotNoUiMode = 0;
    }

    u32 GetPin() { return UiRequestGetPin(UI_PIN_USER, &info, 0, &pin); }

    // The three pairs of limits share no number, so a request that takes the wrong pair shows in
    // its payload.
    UiInfoRecord info{.slot = 1, .promptMode = 1, .userPin = {6, 8}, .soPin = {7, 16}, .label = {2, 12}};
    UIPinAnswer pin{"untouched", 9};
    UIPinAnswer otherPin{};
    UILabelAnswer label{};
};

TEST_F(Requests, PutTheirValuesWhereTheServerReadsThem) {
    u32 dataLen = 0;
    info.deviceSetting = 1;
    info.tlv[info.tlvLen++] = 0x77;
    const struct {
        std::function<u32()> request;
        u32 command;
        // Byte offset and value. In the first case 6 and 8 come from `userPin`, and the arguments
        // 5 and 1 land at bytes 45 and 49.
        std::vector<std::pair<size_t, u32>> words;  // every other byte of the payload is zero
    } cases[] = {
        {[&] { return UiRequestGetPin(1, &info, 5, &pin); }, 0x10001, {{0, 6}, {4, 8}, {45, 5}, {49, 1}}},
        {[&] { return UiRequestGetPin(2, &info, 0, &pin); }, 0x10001, {{0, 7}, {4, 16}, {49, 2}}},
        {[&] { return UiRequestGetNewPin(&info, &pin); }, 0x10002, {{0, 6}, {4, 8}, {49, 1}}},
        {[&] { return UiRequestChangePin(&info, 2, &pin, &otherPin); }, 0x10005, {{0, 2}, {4, 7}, {8, 16}}},
        {[&] { return UiRequestUnblockPin(&info, &pin, &otherPin); }, 0x10007, {{0, 6}, {4, 8}, {82, 7}, {86, 16}}},
        {[&] { return UiRequestChangeLabel(&info, &pin, &label); }, 0x10008, {{0, 6}, {4, 8}, {8, 2}, {12, 12}}},
        {[&] { return UiRequestGetLabel(&info, &label); }, 0x10008, {{8, 2}, {12, 12}}},
        {[&] { return UiRequestRemoteUnblockPin(&info, &dataLen, &pin, nullptr); }, 0x1000C, {{4, 6}, {8, 8}}},
    };
    // The reference matters: `&c - cases` is the index of the case only while `c` is the array
    // element itself.
    for (const auto& c : cases) {
        SCOPED_TRACE(&c - cases);
        client = {};
        ASSERT_EQ(c.request(), 0U);
        const UICommandRecord& sent = client.committed.at(0);
        Bytes expected(kUiPayloadSize);
        for (const auto& word : c.words) std::memcpy(&expected[word.first], &word.second, sizeof(u32));
        // `pin` enters the first request holding "untouched", so comparing the whole payload also
        // shows that the old content of an output is not sent.
        EXPECT_TRUE(std::ranges::equal(sent.payload.bytes, expected));
        EXPECT_EQ(sent.command, c.command);
        EXPECT_EQ(sent.sessionKey, KvGetCurrentThreadId());
        EXPECT_EQ(sent.privateDesktopFlag, 1U);
        EXPECT_EQ(Bytes(sent.tokenBlob, sent.tokenBlob + sent.tokenBlobLen), Bytes{0x77});
    }
}

TEST_F(Requests, FailWithoutTouchingTheirOutputAndAlwaysClose) {
    const struct {
        std::function<void()> arrange;
        u32 result;
    } cases[] = {
        {[] {
             // The commit takes the first status. The loop must wait on past 6 to reach the
             // cancellation.
             client.statuses = {UI_STATUS_OPEN, 6, UI_STATUS_CANCELLED};
         },
         SLOT_E_CANCELLED},
        {[] {
             client.statuses = {UI_STATUS_OPEN, UI_STATUS_ENDED};
         },
         SLOT_E_DIALOG_CLOSED},
        {[] {
             client.statuses = {UI_STATUS_OPEN, UI_STATUS_OPEN};
         },
         SLOT_E_UI_FAILED},
        {[] { client.commits = false; }, SLOT_E_UI_FAILED},
        {[] {
             // The same statuses as in the case of the dead server; only the absent key turns the
             // result into a cancellation.
             client = {.statuses = {UI_STATUS_OPEN, UI_STATUS_OPEN}, .keyPresent = false};
         },
         SLOT_E_CANCELLED},
        {[] { client.answer = [](UIPayload& p) {
                  // The length has to match the text: for six characters, both 5000 and the 4
                  // below are refused.
                  p.pin.pin = {"123456", 5000};
              }; }, SLOT_E_UI_FAILED},
        {[] { client.answer = [](UIPayload& p) {
                  p.pin.pin = {"123456", 4};
              }; }, SLOT_E_UI_FAILED},
        {[] { client.answer = [](UIPayload& p) { std::memset(p.pin.pin.text, '1', 33), p.pin.pin.length = 33; }; },
         SLOT_E_UI_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(&c - cases);
        client = {};
        // Comes after the reset, which would otherwise wipe out the script.
        c.arrange();
        EXPECT_EQ(GetPin(), c.result);
        EXPECT_STREQ(pin.text, "untouched");
        ASSERT_EQ(client.closed.size(), 1U);
        EXPECT_STREQ(client.closed[0].payload.pin.pin.text, "") << "the answer must not travel again";
    }
}

TEST_F(Requests, SendNothingWithTheUiOffOrAnOversizedTlv) {
    const UIConfirmPayload payload{};
    UICommandRecord* notice = nullptr;
    info.tlvLen = 513;
    EXPECT_EQ(GetPin(), KV_E_BAD_LENGTH);
    EXPECT_EQ(UiOpenConfirmSession(&info, &payload, &notice), KV_E_BAD_LENGTH);

    SlotNoUiMode = 1;
    // `tlvLen` is still 513, so the different error shows that the UI mode is checked before the
    // length.
    EXPECT_EQ(GetPin(), KV_E_GENERIC_FAILURE);
    EXPECT_EQ(UiRequestSetLang(1), 0U);
    EXPECT_EQ(UiOpenConfirmSession(&info, &payload, &notice), 0U);
    EXPECT_EQ(notice, nullptr);
    EXPECT_EQ(UiUpdateConfirmSession(notice, &payload), 0U);
    EXPECT_EQ(UiCloseSession(&notice), 0U);
    EXPECT_TRUE(client.committed.empty() && client.closed.empty());
}

TEST_F(Requests, CheckTheLengthOfAnUnblockCodeAndTheEndOfAChosenEntry) {
    // The caller has room for 50 bytes: 50 just fits, 51 is one too many, and 3000 is reported as
    // a bad length and not as a short buffer.
    for (const auto& [length, result] : {std::pair{3000U, KV_E_BAD_LENGTH}, {51, KV_E_BUFFER_TOO_SMALL}, {50, 0}}) {
        client = {.answer = [length = length](UIPayload& p) { p.remoteUnblock.dataLen = length; }};
        Bytes code(50, 0xEE);
        u32 codeLen = 50;
        EXPECT_EQ(UiRequestRemoteUnblockPin(&info, &codeLen, &pin, code.data()), result);
        EXPECT_EQ(code, Bytes(50, result == 0 ? 0 : 0xEE));
    }

    UITokenListPayload list{};
    // DONE as the first status answers the commit itself, without a wait. Filling `chosen` leaves
    // it without a terminating zero, which must be refused.
    client = {.statuses = {UI_STATUS_DONE}, .answer = [](UIPayload& p) { std::ranges::fill(p.tokens.chosen, 'x'); }};
    EXPECT_EQ(UiRequestSelectToken(&list), SLOT_E_UI_FAILED);
}

TEST_F(Requests, PromptGivesAnAnswerCode) {
    const UIPromptPayload prompt{};
    // Answers 1, 2 and 3 have codes of their own, and 7 falls to 0x60600001. A cancelled dialog,
    // below, gives the same code as answer 2.
    for (const auto& [word, result] : {std::pair{1U, 0x60600002U}, {2, 0x60600003}, {3, 0x60600004}, {7, 0x60600001}}) {
        client = {.answer = [word = word](UIPayload& p) { p.prompt.answer = word; }};
        EXPECT_EQ(UiRequestPrompt(&prompt, &info), result);
    }
    client = {.statuses = {UI_STATUS_OPEN, UI_STATUS_CANCELLED}};
    EXPECT_EQ(UiRequestPrompt(&prompt, &info), 0x60600003U);
}

// A key that answers its third poll with 64 of the 256 bytes that it has room for.
struct WaitingKey {
    u32 verdict = 0;
    int polls = 0;
    int aborts = 0;
} key;

u32 KV_API Poll(u32 /*slot*/, UICommandRecord* /*rec*/, void* /*data*/, u32* length, u32* again) {
    // Each poll overwrites the length, with 0 while the key is waiting, so the caller has to offer
    // the full 256 again before the next poll.
    EXPECT_EQ(*length, 256U);
    *again = ++key.polls < 3;
    *length = *again ? 0 : 64;
    return *again ? 0 : key.verdict;
}

u32 KV_API Abort(u32 /*slot*/) {
    ++key.aborts;
    return 0;
}

TEST_F(Requests, OnlyTheKeyCanMakeAConfirmationSucceed) {
    constexpr u32 kOpen = UI_STATUS_OPEN;
    const struct {
        // Three statuses serve the commit and the two waits between the three polls. With a
        // shorter list the UI ends before the key has answered.
        std::deque<u32> statuses;
        u32 verdict;
        u32 result;
        // The key is aborted once when the UI ends first, and not at all when it has given its
        // verdict, even a failing one.
        int aborts;
    } cases[] = {
        {{kOpen, kOpen, kOpen}, 0, 0, 0},
        {{kOpen, kOpen, kOpen}, SLOT_E_KEY_TIMEOUT, SLOT_E_KEY_TIMEOUT, 0},
        {{kOpen, UI_STATUS_CANCELLED}, 0, SLOT_E_CANCELLED, 1},
        {{kOpen, UI_STATUS_DONE}, 0, SLOT_E_UI_ENDED, 1},
        {{kOpen, UI_STATUS_ENDED}, 0, SLOT_E_UI_ENDED, 1},
        {{kOpen}, 0, SLOT_E_UI_FAILED, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(&c - cases);
        client = {.statuses = c.statuses};
        key = {.verdict = c.verdict};
        UICommandRecord rec{};
        u32 length = 256;
        EXPECT_EQ(UiRunRequestWithPolling(&rec, 1, Poll, Abort, nullptr, &length), c.result);
        // Poll writes 64 along with a failing verdict too, so the caller's length may change only
        // on success.
        EXPECT_EQ(length, c.result == 0 ? 64U : 256U);
        EXPECT_EQ(key.aborts, c.aborts);
    }
}

TEST_F(Requests, ProgressNoticeHasItsOwnSessionWhichIsFreedEvenWithoutAServer) {
    const u32 payload = 1;
    UICommandRecord* notice = nullptr;
    ASSERT_EQ(UiOpenProgressSession(&info, &payload, &notice), 0U);
    // An ordinary request uses the bare thread id, so the notice stays apart from the requests of
    // the same thread.
    EXPECT_EQ(notice->sessionKey, KvGetCurrentThreadId() + 1);

    client.commits = false;
    EXPECT_EQ(UiUpdateProgressSession(notice, &payload), SLOT_E_UI_FAILED);
    // The failed close still gives up the notice: the second call finds no valid handle.
    EXPECT_EQ(UiCloseSession(&notice), SLOT_E_UI_FAILED);
    EXPECT_EQ(UiCloseSession(&notice), SLOT_E_BAD_HANDLE);
}

}  // namespace
