// Answers that our own UI server never gives, from a stand-in for the whole UI client.
#include <deque>
#include <memory>

#include "common/text.h"
#include "tests/slot/slot_fixture.h"
#include "ui/client.h"
#include "ui/hidden_dialog.h"
#include "ui/requests.h"

namespace {

std::deque<std::string> pinsToEnter;
UIPromptAnswer promptAnswer;

}  // namespace

bool UIInit(u32 /*customerId*/, const char* /*serverRelPath*/) {
    return true;
}

bool UIFinal() {
    return true;
}

bool UIPrepareCommand(UICommandRecord* rec) {
    rec->status = UI_STATUS_PREPARED;
    return true;
}

bool UICommitCommand(UICommandRecord* rec) {
    rec->status = UI_STATUS_DONE;
    if (rec->command == UI_CMD_PROMPT) rec->payload.prompt.answer = promptAnswer;
    if (rec->command != UI_CMD_GET_PIN) return true;
    if (pinsToEnter.empty()) return false;
    UIPinAnswer& answer = rec->payload.pin.pin;
    KvStrCpyA(answer.text, sizeof(answer.text), pinsToEnter.front().c_str());
    answer.length = Size32(pinsToEnter.front());
    pinsToEnter.pop_front();
    return true;
}

bool UIWaitCommand(UICommandRecord* /*rec*/) {
    return true;
}

bool UIUpdateCommand(UICommandRecord* /*rec*/) {
    return true;
}

bool UICloseCommand(UICommandRecord* /*rec*/) {
    return true;
}

// Runs the worker on the calling thread and hands its result back as it is.
u32 UIRunWithHiddenDialog(const UICommandRecord& /*rec*/, const std::function<u32()>& worker) {
    return worker();
}

namespace {

TEST_F(SlotTest, NoAnswerToTheWrongPinPromptCountsAsALogIn) {
    Plug();
    SlotNoUiMode = 0;
    const SlotUiVerifyParams params{SLOT_UI_BY_POLICY, SLOT_OP_SIGN_TRANSACTION};
    // The cases share one key, so their tries add up: each first PIN is wrong and takes one, from
    // 6 down to 5, 4 and 3. Only the retry goes on to kPin, whose success brings the count back to
    // 6.
    const struct {
        UIPromptAnswer answer;
        u32 result;
        u32 triesLeft;
    } cases[] = {{UI_PROMPT_OK, WrongPin(5), 5},
                 {UI_PROMPT_CANCEL, SLOT_E_CANCELLED, 4},
                 {UI_PROMPT_SWITCH_TO_PIN, SLOT_E_CANCELLED, 3},
                 {UI_PROMPT_RETRY, 0, 6}};
    for (const auto& c : cases) {
        // A fresh list each time, because a case that stops at the prompt leaves kPin in the
        // queue.
        pinsToEnter = {"000000", kPin};
        promptAnswer = c.answer;
        EXPECT_RESULT(SlotUiVerifyPin(kSlot, SLOT_PIN_USER, &params), c.result);
        EXPECT_EQ(TriesLeft(), c.triesLeft);
    }
}

// A prompt record is read only as far as its caller says that it reaches.
TEST_F(SlotTest, WrongPinPromptTakesOnlyAWholeRecord) {
    Plug();
    SlotNoUiMode = 0;
    promptAnswer = UI_PROMPT_OK;
    // Exactly four bytes on the heap, where a sanitizer sees a read past them.
    const auto fourBytes = std::make_unique<u8[]>(4);
    EXPECT_RESULT(SlotUiPrompt(SLOT_PROMPT_PIN_ERROR, 0, fourBytes.get(), 4), SLOT_E_INVALID_PARAM);

    SlotPromptRecord record{.cbSize = sizeof(record), .kind = SLOT_PROMPT_KIND_TOKEN, .slot = kSlot};
    record.error = WrongPin(3);
    // Ten bytes of data are claimed, but the size passed covers none of them. With dataLen back at
    // 0 the same size is accepted.
    record.dataLen = 10;
    EXPECT_RESULT(SlotUiPrompt(SLOT_PROMPT_PIN_ERROR, 0, &record, sizeof(record) - 1), SLOT_E_INVALID_PARAM);
    EXPECT_RESULT(SlotUiPrompt(SLOT_PROMPT_PIN_ERROR, 0, &record, sizeof(record)), SLOT_E_INVALID_PARAM);
    record.dataLen = 0;
    EXPECT_RESULT(SlotUiPrompt(SLOT_PROMPT_PIN_ERROR, 0, &record, sizeof(record)), SLOT_ANSWER_OK);
}

}  // namespace
