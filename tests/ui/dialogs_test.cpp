// The real client, the real server and its real windows, worked by the scripted user.
#include <atomic>
#include <cstdio>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "common/byte_cursor.h"
#include "common/ipc/channel.h"
#include "common/library.h"
#include "common/os/sync.h"
#include "common/os/system.h"
#include "common/os/win32.h"
#include "common/text.h"
#include "config/profile_config.h"
#include "device/device_manager.h"
#include "sim/user/user.h"
#include "tests/support/eventually.h"
#include "tests/ui/start_ui.h"
#include "ui/client.h"
#include "ui/requests.h"
#include "ui/run_request.h"
#include "ui/server_instance.h"
#include "ui/wide_ansi_string.h"

using sim::Dialog;
using sim::DialogButton;
using sim::Field;

namespace {

// Atomic because a scripted user's step clears it while a request is still running, and
// DevMgrGetPresence reads it for that request. It outlives each test, so a test that clears it
// must set it back.
std::atomic<bool> keyPresent = true;

}  // namespace

// All that the UI asks of the device layer.
u32 DevMgrGetPresence(u32 /*slot*/, u32* state) {
    *state = keyPresent ? DEV_STATE_PRESENT : DEV_STATE_ABSENT;
    // The query itself succeeds even when the key is absent: absence is reported through state,
    // not through the result. The slot is ignored, so one flag serves whatever slot is asked
    // about.
    return 0;
}

namespace {

// main compares this with the last argument. DialogOfACallerThatDiedIsClosed spells the same flag
// out as UTF-16 text, so the two must be changed together.
constexpr char kDoomedCallerFlag[] = "--doomed-caller";
// The prompt for this code reads "Tries left: 2". The tests use its neighbours too: the code
// ending in C1 brings the last-try prompt and the one ending in C0 the blocked PIN.
constexpr u32 kWrongPinTwoLeft = 0xE06163C2;
// Dialog::Focus and DefaultButton are compared with plain control numbers, where 0 means that no
// control has the focus or is the default. The cast lets the transaction box stand beside IDCANCEL
// and 0 in such comparisons.
constexpr int kTransactionBox = static_cast<int>(Field::Transaction);

// ASSERT_TRUE returns from the enclosing function and so needs one that returns void. A failure
// ends StartUi alone; its caller carries on.
void StartUi() {
    ASSERT_TRUE(StartUiWithTheProfilesServer());
}

UiInfoRecord KeyInfo() {
    // The limits reappear in the dialogs: {6, 8} as "6 to 8 characters" for a new PIN and {2, 16}
    // as "Name (2 to 16". Tests that type PINs and names depend on these numbers.
    UiInfoRecord info{.slot = 1, .promptMode = 1, .userPin = {6, 8}, .soPin = {6, 16}, .label = {2, 16}};
    ByteWriter tlv(info.tlv);
    // Each entry is a 16-bit tag, a 16-bit length and the value, little-endian. Tag 1 is the
    // serial number, 2 the name and 3 the tries left. The lengths are written by hand, so they
    // must follow the texts: "SN424242" has 8 bytes and "Savings" 7. The whole comes to 12 + 11 +
    // 8 = 31 bytes, which becomes tlvLen.
    tlv.U16Le(1).U16Le(8).Put(TextBytes("SN424242")).U16Le(2).U16Le(7).Put(TextBytes("Savings"));
    info.tlvLen = static_cast<u16>(tlv.U16Le(3).U16Le(4).U32Le(5).Size());
    return info;
}

// A request's result and its answers, as one text.
template <class... Texts>
std::string Outcome(u32 result, const Texts&... texts) {
    // Each text gets its own semicolon, so two answers give "111111;22222222;" and an empty one
    // still shows. After an error the texts are left out, whatever the buffers hold. The fold
    // needs at least one text, which is why expected errors are written as Outcome(code, "").
    return result == 0 ? ((std::string(texts) + ";") + ...) : "error " + std::to_string(result);
}

// Without arguments this asks for the user PIN of the key that KeyInfo describes. It blocks until
// the dialog is answered or the request fails, so something else, such as a sim::User or another
// thread, has to work the dialog.
std::string GetPin(const UiInfoRecord& info = KeyInfo(), u32 pinKind = UI_PIN_USER) {
    UIPinAnswer pin{};
    const u32 result = UiRequestGetPin(pinKind, &info, 0, &pin);
    return Outcome(result, pin.text);
}

// Returns an AssertionResult rather than a bool, so that a failed EXPECT_TRUE prints the whole
// text of the dialog. Under EXPECT_FALSE it checks that a text is missing.
testing::AssertionResult Shows(const std::string& text, const std::string& expected) {
    if (text.find(expected) != std::string::npos) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "no \"" << expected << "\" in:\n" << text;
}

// One server serves the whole suite, so what a test changes in it outlasts the test. A test that
// switches the language, the session or the key's presence has to leave them as the next one
// expects: English texts, the profile's server and a key that is present.
class Dialogs : public testing::Test {
protected:
    static void SetUpTestSuite() { StartUi(); }
    static void TearDownTestSuite() { UIFinal(); }
    void TearDown() override {
        // A window may close a little after its request has returned. Waiting here keeps a
        // leftover dialog from being found by the next test's Dialog::Await, which searches by
        // text or takes whatever is open.
        EXPECT_TRUE(Eventually([] { return Dialog::All().empty(); }));
    }

    const UiInfoRecord info = KeyInfo();
};

TEST_F(Dialogs, EachIsAnsweredAndCancelled) {
    UIPinAnswer a{};
    UIPinAnswer b{};
    UILabelAnswer label{};
    char code[32] = {};
    u32 codeLen = sizeof(code);
    // A list of strings, each ended by a null, with an empty string at the end: the written \0
    // ends the second entry and the literal's own null ends the list. The second key has no name,
    // so the dialog calls it "Unnamed key", while the answer is its entry unchanged.
    UITokenListPayload list{"SN: 1 Name: Home\0SN: 2 Name: \0"};
    UiInfoRecord synchronous = info;
    // KeyInfo sets promptMode to 1. The administrator PIN case uses this copy, so that the table
    // covers mode 0 as well.
    synchronous.promptMode = 0;
    const struct {
        // Each request is called twice and writes to the same captured buffers. After the
        // cancelled call they may still hold the first answer, which Outcome leaves out because
        // the result is an error.
        std::function<std::string()> request;
        sim::Step step;
        const char* outcome;
        const char* text;
    } cases[] = {
        {[&] { return GetPin(); }, sim::EntersPin("246810"), "246810;",
         "USB key: Savings (serial number SN424242)\nTries left: 5\nPIN:"},
        {[&] { return GetPin(synchronous, UI_PIN_ADMIN); }, sim::EntersPin("0123456789abcdef"), "0123456789abcdef;",
         "SN424242)\nAdministrator PIN:"},
        {[&] { return Outcome(UiRequestGetNewPin(&info, &a), a.text); }, sim::EntersNewPin("135790"), "135790;",
         "New PIN (6 to 8 characters):"},
        {[&] { return Outcome(UiRequestChangePin(&info, UI_PIN_USER, &a, &b), a.text, b.text); },
         sim::ChangesPin("111111", "22222222"), "111111;22222222;", "Current PIN:"},
        {[&] { return Outcome(UiRequestUnblockPin(&info, &a, &b), a.text, b.text); },
         sim::ChangesPin("administrator", "333333"), "administrator;333333;", "Unblock your PIN"},
        {[&] { return Outcome(UiRequestChangeLabel(&info, &a, &label), a.text, label.text); },
         sim::Enters({{Field::Label, "我的 Key"}, {Field::Pin, "444444"}}), "444444;我的 Key;", "Name (2 to 16"},
        {[&] { return Outcome(UiRequestGetLabel(&info, &label), label.text); }, sim::Enters({{Field::Label, "Work"}}),
         "Work;", "a Chinese one counts as three):\nOK"},
        {[&] {
             return Outcome(UiRequestRemoteUnblockPin(&info, &codeLen, &a, reinterpret_cast<u8*>(code)), code, a.text);
         },
         sim::Enters({{Field::UnblockCode, "7F3A-99"}, {Field::NewPin, "555555"}, {Field::RepeatPin, "555555"}}),
         "7F3A-99;555555;", "Unblock code:"},
        {[&] { return Outcome(UiRequestSelectToken(&list), list.chosen); }, sim::ChoosesKey(1), "SN: 2 Name: ;",
         "Home (serial number 1)\nUnnamed key (serial number 2)\n"},
    };
    for (const auto& c : cases) {
        // The steps are used in order, one for each dialog: the first request is answered and the
        // second, otherwise the same, is cancelled.
        const sim::User user({c.step, sim::Presses(DialogButton::Cancel)});
        EXPECT_EQ(c.request(), c.outcome);
        EXPECT_EQ(c.request(), Outcome(SLOT_E_CANCELLED, "")) << c.text;
        // The user keeps the texts of the dialogs it has worked, so they can be checked after the
        // request has returned. Index 0 is the dialog that was answered.
        EXPECT_TRUE(Shows(user.Dialogs().at(0), c.text));
    }
}

TEST_F(Dialogs, PromptsSayWhatHappened) {
    const struct {
        u32 code;
        DialogButton button;
        // The answer depends on the prompt as well as on the button: Cancel in the last-try prompt
        // gives SLOT_ANSWER_SWITCH_TO_PIN, not a cancellation.
        u32 answer;
        // An excerpt, looked for anywhere in the dialog's text. Where it goes on past a line break
        // it also fixes what follows, as in the first row, where Retry and Cancel must come right
        // after the tries left.
        const char* text;
    } cases[] = {
        {kWrongPinTwoLeft, DialogButton::Retry, SLOT_ANSWER_RETRY, "Tries left: 2\nRetry\nCancel\n"},
        {0xE06163C1, DialogButton::Cancel, SLOT_ANSWER_SWITCH_TO_PIN, "One more wrong try will block the PIN"},
        {0xE06163C0, DialogButton::Ok, SLOT_ANSWER_OK, "The PIN is blocked"},
        {SLOT_PROMPT_INITIAL_PIN, DialogButton::Ok, SLOT_ANSWER_OK, "Change the initial PIN"},
        // A failure says what the customer can do about it, and the code for the bank.
        {SLOT_E_NO_SPACE, DialogButton::Ok, SLOT_ANSWER_OK, "The USB key is full."},
        {SLOT_E_NO_FREE_ENTRY, DialogButton::Ok, SLOT_ANSWER_OK, "ask your bank for help. Code: 0xE0603108"},
        {0xE0616983, DialogButton::Ok, SLOT_ANSWER_OK, "The PIN is blocked"},
        {SLOT_E_CANCELLED, DialogButton::Ok, SLOT_ANSWER_OK, "The operation was cancelled"},
        {SLOT_E_KEY_TIMEOUT, DialogButton::Ok, SLOT_ANSWER_OK, "waited too long for its button"},
        {0xE0616FF9, DialogButton::Ok, SLOT_ANSWER_OK, "waited too long for its button"},
        {0xE0616982, DialogButton::Ok, SLOT_ANSWER_OK, "The USB key refused the request"},
        {DEV_E_DEVICE_ABSENT, DialogButton::Ok, SLOT_ANSWER_OK, "Check that it is plugged in"},
        {SLOT_E_REMOTE_SESSION, DialogButton::Ok, SLOT_ANSWER_OK, "from a remote desktop"},
        {SLOT_E_INVALID_PARAM, DialogButton::Ok, SLOT_ANSWER_OK, "Try again. If it fails again, give your bank"},
        {DEV_E_FILTERED, DialogButton::Ok, SLOT_ANSWER_OK, "not one that this program works with"},
        {SLOT_E_BAD_SLOT, DialogButton::Ok, SLOT_ANSWER_OK, "another program may be using it"},
        {SLOT_E_UI_ENDED, DialogButton::Ok, SLOT_ANSWER_OK, "waited too long for its button"},
        {SLOT_E_DIALOG_CLOSED, DialogButton::Ok, SLOT_ANSWER_OK, "closed before it was answered, so nothing was done"},
        {SLOT_E_NOT_FORMATTED, DialogButton::Ok, SLOT_ANSWER_OK,
         "Ask your bank to set it up, and give it this code: "
         "0xE0603100"},
        {SLOT_E_OLD_KEY_LOST, DialogButton::Ok, SLOT_ANSWER_OK, "may be gone. Do not try again yet: ask your bank"},
    };
    for (const auto& c : cases) {
        const sim::User user(sim::Presses(c.button));
        const UIPromptPayload prompt{.code = c.code};
        EXPECT_EQ(UiRequestPrompt(&prompt, &info), c.answer);
        EXPECT_TRUE(Shows(user.Dialogs().at(0), c.text));
    }
}

// A key asks to have itself erased with 9085, or with 9083 as for erasing one key pair; the value tells them apart.
TEST_F(Dialogs, EraseNoticeSaysWhatIsErased) {
    // Every notice is checked for the text it must show and for the one it must not, so the two
    // phrases of a language must not contain each other.
    const struct {
        u32 language;
        const char* everything;
        const char* onePair;
    } languages[] = {
        {SLOT_LANG_ENGLISH, "erase everything on it: all its keys, certificates and files",
         "delete the key pair or certificate for good"},
        {SLOT_LANG_SIMPLIFIED_CHINESE, "清除其中的全部内容，包括所有密钥、证书和文件", "永久删除密钥对或证书"},
        {SLOT_LANG_TRADITIONAL_CHINESE, "清除其中的全部內容，包括所有金鑰、憑證和檔案", "永久刪除金鑰對或憑證"},
    };
    constexpr u32 kInitialisation = 0;
    constexpr u32 kDeletion = 2;
    for (const auto& language : languages) {
        ASSERT_EQ(UiRequestSetLang(language.language), 0U);
        // UI_OP_RELEASE_KEYS stands here twice, with values 0 and 2, and the expected texts swap
        // places. Value 0 must read just like UI_OP_INIT_TOKEN, because the whole key is erased
        // then too.
        const std::tuple<u32, u32, const char*, const char*> notices[] = {
            {UI_OP_INIT_TOKEN, kInitialisation, language.everything, language.onePair},
            {UI_OP_RELEASE_KEYS, kInitialisation, language.everything, language.onePair},
            {UI_OP_RELEASE_KEYS, kDeletion, language.onePair, language.everything},
        };
        for (const auto& [operation, value, says, saysNot] : notices) {
            SCOPED_TRACE(testing::Message() << language.language << ": " << operation << ", " << value);
            const UIConfirmPayload payload{.operation = operation, .value = value, .timeoutSec = 100};
            UiSessionPtr notice;
            ASSERT_EQ(UiOpenConfirmSession(&info, &payload, Out(notice)), 0U);
            ASSERT_EQ(UiUpdateConfirmSession(notice.get(), &payload), 0U);
            const std::optional<Dialog> dialog = Dialog::Await(says);
            ASSERT_TRUE(dialog);
            EXPECT_FALSE(Shows(dialog->Text(), saysNot));
            // Releasing the session takes the notice down. The next round must not start before it
            // is gone: the first two rows show the same text, and Await could find the old window
            // in place of the new one.
            notice.reset();
            EXPECT_TRUE(dialog->AwaitClosed());
        }
    }
    // The language belongs to the server, which the following tests share, and they look for
    // English texts.
    ASSERT_EQ(UiRequestSetLang(SLOT_LANG_ENGLISH), 0U);
}

TEST_F(Dialogs, KeepToTheLimitsAndObeyTheKeyboard) {
    // This step runs while UiRequestGetNewPin waits in the test. It must end by closing the
    // dialog, which the last Return does, or the request would go on waiting.
    const auto fumbles = [](const Dialog& dialog) {
        const auto focusIsOn = [&](Field field) {
            // The focus moves in the server's process some time after the key is sent, so it is
            // polled rather than read once.
            return Eventually([&] { return dialog.Focus() == static_cast<int>(field); });
        };
        EXPECT_TRUE(dialog.IsMasked(Field::NewPin) && dialog.IsMasked(Field::RepeatPin));
        EXPECT_TRUE(focusIsOn(Field::NewPin));
        dialog.PressKey(VK_TAB);
        EXPECT_TRUE(focusIsOn(Field::RepeatPin));

        // Five characters are one short of the minimum of 6. OK must leave the dialog open, say
        // why and put the keyboard back in the field that is wrong.
        dialog.Type(Field::NewPin, "12345");
        dialog.Press(DialogButton::Ok);
        EXPECT_TRUE(Shows(dialog.Text(), "must have 6 to 8 characters"));
        EXPECT_TRUE(focusIsOn(Field::NewPin));
        // Ten characters go in, but the field takes 8, so it holds "12345678". The first
        // repetition, "12345679", differs in its last character and is refused; the second matches
        // the shortened PIN, and that is what the request returns.
        dialog.Type(Field::NewPin, "1234567890");
        dialog.Type(Field::RepeatPin, "12345679");
        dialog.Press(DialogButton::Ok);
        EXPECT_TRUE(Shows(dialog.Text(), "not the same"));
        dialog.Type(Field::RepeatPin, "12345678");
        dialog.PressKey(VK_RETURN);
    };
    // Three steps for the three requests below. Escape cancels the second PIN dialog, and Return
    // in the wrong-PIN prompt gives Retry, which shows that Retry is the default button there.
    const sim::User user({fumbles, [](const Dialog& dialog) { dialog.PressKey(VK_ESCAPE); },
                          [](const Dialog& dialog) { dialog.PressKey(VK_RETURN); }});
    UIPinAnswer pin{};
    EXPECT_EQ(Outcome(UiRequestGetNewPin(&info, &pin), pin.text), "12345678;");
    EXPECT_EQ(UiRequestGetNewPin(&info, &pin), SLOT_E_CANCELLED);
    const UIPromptPayload prompt{.code = kWrongPinTwoLeft};
    EXPECT_EQ(UiRequestPrompt(&prompt, &info), SLOT_ANSWER_RETRY);
}

TEST_F(Dialogs, KeyboardStartsWhereAStrayKeyEndsNothingByAccident) {
    const auto startsAt = [](const Dialog& dialog, int control) {
        return Eventually([&] { return dialog.Focus() == control; });
    };
    {
        const sim::User user([&](const Dialog& dialog) {
            EXPECT_TRUE(startsAt(dialog, static_cast<int>(Field::Pin)));
            EXPECT_EQ(dialog.DefaultButton(), IDOK);
            dialog.Type(Field::Pin, "246810");
            dialog.PressKey(VK_RETURN);
        });
        EXPECT_EQ(GetPin(), "246810;");
    }
    {
        // After one more wrong PIN only the bank can help.
        const sim::User user([&](const Dialog& dialog) {
            // Both the focus and the default button are on Cancel, so a Return typed without
            // looking gives up the last try instead of spending it.
            EXPECT_TRUE(startsAt(dialog, IDCANCEL));
            EXPECT_EQ(dialog.DefaultButton(), IDCANCEL);
            dialog.PressKey(VK_RETURN);
        });
        const UIPromptPayload lastTry{.code = 0xE06163C1};
        EXPECT_EQ(UiRequestPrompt(&lastTry, &info), SLOT_ANSWER_SWITCH_TO_PIN);
    }
    // A notice asks nothing, and Cancel would abort the signature that the customer is about to approve.
    const std::pair<const char*, int> notices[] = {{"Payee: Li Wei<BR>Amount: 1,250.00 CNY<BR>", kTransactionBox},
                                                   {"", 0}};
    for (const auto& [text, start] : notices) {
        UIConfirmPayload payload{.operation = UI_OP_SIGN, .timeoutSec = 100};
        // The text is copied in afterwards because a char array member can be initialised from a
        // literal but not from a pointer.
        KvStrCpyA(payload.text, sizeof(payload.text), text);
        UiSessionPtr notice;
        ASSERT_EQ(UiOpenConfirmSession(&info, &payload, Out(notice)), 0U);
        ASSERT_EQ(UiUpdateConfirmSession(notice.get(), &payload), 0U);
        const std::optional<Dialog> dialog = Dialog::Await("Time left");
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(startsAt(*dialog, start)) << dialog->Focus();
        // No default button means that Return has nothing to press. Together with the starting
        // focus this keeps Return and Space from reaching Cancel.
        EXPECT_EQ(dialog->DefaultButton(), 0);
        EXPECT_TRUE(start == 0 || !dialog->HasSelection(Field::Transaction));
        dialog->PressKey(VK_RETURN);
        dialog->PressKey(VK_SPACE);
        dialog->PressKey(VK_TAB);  // once it has moved the keyboard on, the keys before it have been handled
        // Tab leads to Cancel from either start, so the notice can still be cancelled from the
        // keyboard, but only after a deliberate move.
        EXPECT_TRUE(startsAt(*dialog, IDCANCEL));
        EXPECT_TRUE(dialog->IsOpen()) << text;
    }
}

// Counts the calls to CountAbort. It is set to 0 right before each polling run, so the expected 1
// means that the key is told to stop once and not repeatedly.
int aborts = 0;

u32 KV_API CountAbort(u32 /*slot*/) {
    ++aborts;
    return 0;
}

// Declared ahead of its definition further down, because the next test already passes it as the
// polling function.
u32 KV_API KeyNeverAnswers(u32 /*slot*/, UICommandRecord* /*rec*/, void* /*data*/, u32* /*value*/, u32* again);

// Escape and the close box are the customer's way out, and cancelling is the safe direction: a notice ends as its
// Cancel button ends it, which tells the key to stop, and the last-try prompt gives the answer of its Cancel. The
// notice of a key generation, which nobody could cancel, stays.
TEST_F(Dialogs, EscapeAndTheCloseBoxCancel) {
    const std::pair<const char*, std::function<void(const Dialog&)>> ways[] = {
        {"Escape", [](const Dialog& dialog) { dialog.PressKey(VK_ESCAPE); }},
        {"close box", [](const Dialog& dialog) { dialog.PressCloseBox(); }},
    };
    // One notice for each kind of operation, with both values of UI_OP_RELEASE_KEYS and with the
    // signature with and without text. A new operation whose notice can be cancelled belongs in
    // this table.
    const UIConfirmPayload notices[] = {
        {.operation = UI_OP_SIGN, .text = "Payee: Li Wei<BR>Amount: 1,250.00 CNY<BR>", .timeoutSec = 100},
        {.operation = UI_OP_SIGN, .timeoutSec = 100},
        {.operation = UI_OP_SIGN},  // without a countdown
        {.operation = UI_OP_INIT_TOKEN, .timeoutSec = 100},
        {.operation = UI_OP_VERIFY_PIN, .value = 5, .timeoutSec = 100},
        {.operation = UI_OP_VERIFY_PIN_ON_KEY, .value = 5, .timeoutSec = 100},
        {.operation = UI_OP_CHANGE_PIN, .timeoutSec = 100},
        {.operation = UI_OP_CHANGE_PIN_FEW_TRIES, .value = 2, .timeoutSec = 100},
        {.operation = UI_OP_CHANGE_PIN_ON_KEY, .timeoutSec = 100},
        {.operation = UI_OP_RELEASE_KEYS, .value = 0, .timeoutSec = 100},
        {.operation = UI_OP_RELEASE_KEYS, .value = 2, .timeoutSec = 100},
        {.operation = UI_OP_UPDATE_PROTECT_KEY, .timeoutSec = 100},
        {.operation = UI_OP_UNBLOCK_PIN, .timeoutSec = 100},
        {.operation = UI_OP_GENERATE_KEY, .timeoutSec = 100},
        {.operation = UI_OP_SET_PARAM, .timeoutSec = 100},
        {.operation = UI_OP_SET_SIGN_TIMEOUT, .timeoutSec = 100},
    };
    for (const auto& [name, way] : ways) {
        SCOPED_TRACE(name);
        {
            const sim::User user(way);
            const UIPromptPayload lastTry{.code = 0xE06163C1};
            EXPECT_EQ(UiRequestPrompt(&lastTry, &info), SLOT_ANSWER_SWITCH_TO_PIN);
        }
        for (const UIConfirmPayload& payload : notices) {
            UiSessionPtr notice;
            ASSERT_EQ(UiOpenConfirmSession(&info, &payload, Out(notice)), 0U);
            ASSERT_EQ(UiUpdateConfirmSession(notice.get(), &payload), 0U);
            // These words are common to all the notices in the table, so one search finds any of
            // them. A notice worded differently would fail here.
            const std::optional<Dialog> dialog = Dialog::Await("on your USB key");
            ASSERT_TRUE(dialog);
            // The dialog is dismissed before the polling starts, so the cancellation has to be
            // kept until UiRunRequestWithPolling looks for it. As KeyNeverAnswers keeps asking to
            // be called again, the run cannot end through the key.
            way(*dialog);
            aborts = 0;
            EXPECT_EQ(UiRunRequestWithPolling(notice.get(), 1, KeyNeverAnswers, CountAbort, nullptr, nullptr),
                      SLOT_E_CANCELLED)
                << payload.operation;
            EXPECT_EQ(aborts, 1);
        }
        const u32 generating = 1;
        UiSessionPtr progress;
        ASSERT_EQ(UiOpenProgressSession(&info, &generating, Out(progress)), 0U);
        ASSERT_EQ(UiUpdateProgressSession(progress.get(), &generating), 0U);
        const std::optional<Dialog> dialog = Dialog::Await("Generating a key pair");
        ASSERT_TRUE(dialog);
        way(*dialog);
        // Staying open is what is expected, so this waits out the full second for each of the two
        // ways. The progress window then goes when its session leaves the scope.
        EXPECT_FALSE(dialog->AwaitClosed(std::chrono::seconds(1)));
    }
}

TEST_F(Dialogs, SpeakTheChosenLanguage) {
    const struct {
        u32 language;
        const char* pinHeading;
        const char* fullKey;
        const char* keys;
    } cases[] = {{SLOT_LANG_SIMPLIFIED_CHINESE, "请输入密码", "USB Key 空间已满",
                  "工资卡（序列号 7）\n未命名的 USB Key（序列号 8）"},
                 {SLOT_LANG_TRADITIONAL_CHINESE, "請輸入密碼", "USB Key 空間已滿",
                  "工资卡（序號 7）\n未命名的 USB Key（序號 8）"},
                 {KV_LANG_FRENCH, "Enter your PIN", "The USB key is full", "工资卡 (serial number 7)\nUnnamed key"}};
    // Names of keys are shown as they are in every language; only the words around them change.
    // French has no texts of its own here and gets the English ones. As the last case it also
    // leaves the server showing English, which later tests look for.
    for (const auto& c : cases) {
        // One step for each request below, in the same order: the PIN, the prompt, the choice of a
        // key. The indices 0, 1 and 2 into Dialogs() follow that order.
        const sim::User user({sim::EntersPin("246810"), sim::Presses(DialogButton::Ok), sim::ChoosesKey(0)});
        EXPECT_EQ(UiRequestSetLang(c.language), 0U);
        EXPECT_EQ(GetPin(), "246810;");
        const UIPromptPayload full{.code = SLOT_E_NO_SPACE};
        EXPECT_EQ(UiRequestPrompt(&full, &info), SLOT_ANSWER_OK);
        UITokenListPayload keys{"SN: 7 Name: 工资卡\0SN: 8 Name: \0"};
        EXPECT_EQ(UiRequestSelectToken(&keys), 0U);
        EXPECT_TRUE(Shows(user.Dialogs().at(0), c.pinHeading));
        EXPECT_TRUE(Shows(user.Dialogs().at(1), c.fullKey));
        EXPECT_TRUE(Shows(user.Dialogs().at(2), c.keys));
    }
}

// The texts of a dialog's paragraphs, as its static controls show them, with the width that they wrap in.
std::vector<std::pair<std::wstring, int>> ParagraphsOf(const Dialog& dialog) {
    std::vector<std::pair<std::wstring, int>> paragraphs;
    // The lambda captures nothing, so that it can serve as the callback of EnumChildWindows; the
    // vector travels through the LPARAM instead.
    const auto collect = [](HWND control, LPARAM found) __stdcall->BOOL {
        wchar_t kind[16] = {};
        wchar_t text[1024] = {};
        GetClassNameW(control, kind, std::size(kind));
        const int length = GetWindowTextW(control, text, std::size(text));
        RECT client{};
        GetClientRect(control, &client);
        // Static controls without text, such as one that holds an icon, are passed over, and so
        // are buttons and input fields. The client area starts at 0, so its right edge is its
        // width.
        if (std::wstring_view(kind) == L"Static" && length > 0) {
            reinterpret_cast<std::vector<std::pair<std::wstring, int>>*>(found)->emplace_back(text, client.right);
        }
        return TRUE;
    };
    EnumChildWindows(dialog.Window(), collect, reinterpret_cast<LPARAM>(&paragraphs));
    return paragraphs;
}

// The sentences whose last word, or last Chinese character, the system's message font in `width` puts at the head of
// a line of its own: in Chinese wherever a sentence ends, in English at the end of the text. And in Chinese the
// clauses whose first character it leaves alone at the end of a line.
std::vector<std::wstring> StrandedEnds(const std::wstring& text, int width) {
    // The size without iPaddedBorderWidth is that of the structure before Windows Vista, which
    // later systems accept too. With a size that the system does not know the call fails and
    // leaves no font to measure with.
    NONCLIENTMETRICSW metrics{.cbSize = offsetof(NONCLIENTMETRICSW, iPaddedBorderWidth)};
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0);
    HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);
    HDC screen = GetDC(nullptr);
    HGDIOBJ previous = SelectObject(screen, font);
    // DT_CALCRECT measures without drawing: the width stays as given and the bottom edge grows
    // with each line. Comparing the heights of two beginnings of a text therefore tells whether
    // the longer one needs another line.
    const auto height = [&](std::wstring_view part) {
        RECT bounds{0, 0, width, 0};
        DrawTextW(screen, part.data(), static_cast<int>(part.size()), &bounds,
                  DT_CALCRECT | DT_NOPREFIX | DT_WORDBREAK | DT_EDITCONTROL);
        return bounds.bottom;
    };
    std::vector<std::wstring> stranded;
    // Starts at 1 because the test for a Chinese sentence looks at the character before the stop.
    // A full stop inside an English text does not count, only one that ends it.
    for (size_t stop = 1; stop < text.size(); ++stop) {
        const bool chinese = text[stop] == L'\u3002' && text[stop - 1] >= 0x2E80;
        const bool english = text[stop] == L'.' && stop + 1 == text.size();
        if (!chinese && !english) continue;
        const size_t space = text.rfind(L' ', stop);
        // Where the last word begins. In "Try again." the stop is at 9 and the space at 3, so
        // "Try" is measured against the whole; if the whole is taller, " again." stands on a line
        // of its own. In Chinese the unit is the one character before the stop. A text of a single
        // word gives 0 and is skipped below, having nothing to be parted from.
        const size_t unit = chinese ? stop - 1 : space == std::wstring::npos ? 0 : space;
        const std::wstring_view before = std::wstring_view(text).substr(0, unit);
        if (!before.empty() && height(before) < height(std::wstring_view(text).substr(0, stop + 1))) {
            stranded.push_back(text.substr(unit, stop + 1 - unit));
        }
    }
    // Adding 2 to the index, rather than taking 2 from the size, keeps the loop from running on
    // texts shorter than that, where the unsigned subtraction would wrap round.
    for (size_t comma = 0; comma + 2 < text.size(); ++comma) {
        if (text[comma] != L'\uFF0C' || text[comma + 1] < 0x2E80 || text[comma + 2] < 0x2E80) continue;
        const std::wstring_view first = std::wstring_view(text).substr(0, comma + 2);
        // If the second character after the comma needs a new line and the first did not, the
        // first is left alone at the end of its line. When both move down together the heights are
        // equal and nothing is reported.
        if (height(first) < height(std::wstring_view(text).substr(0, comma + 3))) {
            stranded.push_back(text.substr(comma, 3));
        }
    }
    // The font has to be out of the device context before it is deleted, so the previous object
    // goes back first.
    SelectObject(screen, previous);
    ReleaseDC(nullptr, screen);
    DeleteObject(font);
    return stranded;
}

TEST_F(Dialogs, LinesBreakWithoutStrandingAWord) {
    const auto prompt = [this](u32 code) {
        // The code is captured by value because the returned function is called long after prompt
        // has returned. Answers are ignored here and in remoteUnblock: only the layout matters.
        return [this, code] {
            const UIPromptPayload payload{.code = code};
            UiRequestPrompt(&payload, &info);
        };
    };
    const auto remoteUnblock = [this] {
        UIPinAnswer pin{};
        u8 code[64];
        u32 codeLen = sizeof(code);
        UiRequestRemoteUnblockPin(&info, &codeLen, &pin, code);
    };
    const std::pair<const char*, std::function<void()>> dialogs[] = {
        {"wrong PIN", prompt(kWrongPinTwoLeft)},
        {"last try", prompt(0xE06163C1)},
        {"refused on the key", prompt(SLOT_E_CANCELLED)},
        {"key full", prompt(SLOT_E_NO_SPACE)},
        {"initial PIN", prompt(SLOT_PROMPT_INITIAL_PIN)},
        {"blocked", prompt(0xE06163C0)},
        {"remote unblock", remoteUnblock},
    };
    for (const u32 language : {SLOT_LANG_ENGLISH, SLOT_LANG_SIMPLIFIED_CHINESE, SLOT_LANG_TRADITIONAL_CHINESE}) {
        ASSERT_EQ(UiRequestSetLang(language), 0U);
        for (const auto& [name, request] : dialogs) {
            const sim::User user([&](const Dialog& dialog) {
                for (const auto& [text, width] : ParagraphsOf(dialog)) {
                    // Comparing with an empty list, rather than asking whether it is empty, makes
                    // a failure print the stranded words themselves.
                    EXPECT_EQ(StrandedEnds(text, width), std::vector<std::wstring>{})
                        << name << " in language " << language << ", " << width << " pixels wide";
                }
                // Some of these prompts offer OK and no Cancel, and each must be closed for its
                // request to return.
                dialog.Press(dialog.Has(DialogButton::Cancel) ? DialogButton::Cancel : DialogButton::Ok);
            });
            request();
        }
    }
    ASSERT_EQ(UiRequestSetLang(SLOT_LANG_ENGLISH), 0U);
}

TEST_F(Dialogs, KeyChoiceShowsALongNameWhole) {
    const std::string name = "Savings of the Li family, Shanghai branch";
    UITokenListPayload keys{};
    // The payload starts as zeros, so the bytes after the copied entry supply the empty string
    // that ends the list.
    KvStrCpyA(keys.list, sizeof(keys.list), ("SN: 3F00A1B2C3D4E5F6 Name: " + name).c_str());
    const sim::User user([](const Dialog& dialog) {
        // The list has no need to scroll when the entry fits, so this checks what the customer
        // sees; the text compared below would be complete even if it were cut off on the screen.
        EXPECT_FALSE(dialog.Scrolls(Field::KeyList));
        sim::ChoosesKey(0)(dialog);
    });
    EXPECT_EQ(UiRequestSelectToken(&keys), 0U);
    EXPECT_TRUE(Shows(user.Dialogs().at(0), name + " (serial number 3F00A1B2C3D4E5F6)"));
}

u32 KV_API KeyNeverAnswers(u32 /*slot*/, UICommandRecord* /*rec*/, void* /*data*/, u32* /*value*/, u32* again) {
    // The pause keeps the polling loop from spinning. Setting again asks for another call, so a
    // run with this function ends through the dialog or its time limit.
    KvSleep(50);
    *again = 1;
    return 0;
}

TEST_F(Dialogs, NoticesShowTheTransactionCountDownAndAreCancelled) {
    const u32 generating = 1;
    UiSessionPtr progress;
    // The progress window is opened first and kept throughout, so that the last line can show that
    // ending the notice leaves another session's window alone.
    ASSERT_EQ(UiOpenProgressSession(&info, &generating, Out(progress)), 0U);
    ASSERT_EQ(UiUpdateProgressSession(progress.get(), &generating), 0U);

    // The name is given in GBK bytes and must appear as the two characters awaited below. Each
    // <BR> becomes a line break, and the ampersand must show as itself rather than mark a shortcut
    // key. 100 seconds read as 1:40 and less, hence "Time left: 1:".
    const UIConfirmPayload payload{
        .operation = UI_OP_SIGN, .text = "Payee: \xD5\xC5\xC8\xFD<BR>Amount: 1 & 2<BR>", .timeoutSec = 100};
    UiSessionPtr notice;
    ASSERT_EQ(UiOpenConfirmSession(&info, &payload, Out(notice)), 0U);
    ASSERT_EQ(UiUpdateConfirmSession(notice.get(), &payload), 0U);
    const std::optional<Dialog> dialog = Dialog::Await("Payee: 张三\nAmount: 1 & 2\nTime left: 1:");
    ASSERT_TRUE(dialog);
    const std::string before = dialog->Text();
    EXPECT_TRUE(Shows(before, "the key's own screen"));
    EXPECT_TRUE(Eventually([&] { return dialog->Text() != before; }));

    // The update is sent from a copy, so the notice's own record keeps its values. 600 seconds are
    // 10:00, and after the first second the display starts with "9:", which the old countdown of
    // 100 seconds could not show.
    UICommandRecord update = *notice;
    update.payload.confirm.timeoutSec = 600;
    EXPECT_TRUE(UIUpdateCommand(&update));
    EXPECT_TRUE(Dialog::Await("Time left: 9:"));

    dialog->Press(DialogButton::Cancel);
    EXPECT_EQ(UiRunRequestWithPolling(notice.get(), 1, KeyNeverAnswers, nullptr, nullptr, nullptr), SLOT_E_CANCELLED);
    EXPECT_TRUE(Dialog::Await("Generating a key pair"));
}

TEST_F(Dialogs, NoticeEndsWhenTheKeyOutstaysItsTime) {
    const UIConfirmPayload payload{.operation = UI_OP_INIT_TOKEN, .timeoutSec = 1};
    UiSessionPtr notice;
    ASSERT_EQ(UiOpenConfirmSession(&info, &payload, Out(notice)), 0U);
    ASSERT_EQ(UiUpdateConfirmSession(notice.get(), &payload), 0U);
    // The one second runs out while the key still asks for more time. The result differs from
    // SLOT_E_CANCELLED, so a caller can tell a timeout from the customer's refusal.
    EXPECT_EQ(UiRunRequestWithPolling(notice.get(), 1, KeyNeverAnswers, nullptr, nullptr, nullptr), SLOT_E_UI_ENDED);
}

TEST_F(Dialogs, AreOwnedByTheCallersWindowWhichKeepsGettingMessages) {
    HWND window =
        CreateWindowW(L"STATIC", L"Bank", WS_POPUP | WS_VISIBLE, 0, 0, 600, 400, nullptr, nullptr, nullptr, nullptr);
    // Static, so that the timer's callback can reach it without a capture. A timer tick arrives as
    // a message of this thread, so the count grows only while the waiting request dispatches
    // messages.
    static std::atomic<int> ticks;
    SetTimer(
        window, 1, 20, [](HWND, UINT, UINT_PTR, DWORD) __stdcall { ++ticks; });
    const sim::User user([&](const Dialog& dialog) {
        EXPECT_EQ(GetWindow(dialog.Window(), GW_OWNER), window);
        // Counting starts afresh once the dialog is open, so that ticks from before it prove
        // nothing. The window must get its messages although it is disabled, as the owner of a
        // modal dialog is.
        ticks = 0;
        EXPECT_TRUE(Eventually([] { return ticks >= 3; }));
        EXPECT_FALSE(IsWindowEnabled(window));
        sim::EntersPin("246810")(dialog);
    });
    // Runs for mode 1 and then mode 0. Taking 1 from 0 wraps round to a large number, which ends
    // the loop, so this relies on promptMode being unsigned. The user's single step serves both
    // dialogs.
    for (UiInfoRecord mode = info; mode.promptMode <= 1; --mode.promptMode) {
        EXPECT_EQ(GetPin(mode), "246810;");
        EXPECT_TRUE(IsWindowEnabled(window));
    }
    DestroyWindow(window);
}

// Without a server to be had a request fails. While it waits for a server that was started, the caller's windows get
// their messages; where there is no program to start, it does not wait.
TEST_F(Dialogs, NoServerFailsTheRequestWithoutFreezingTheCaller) {
    HWND window =
        CreateWindowW(L"STATIC", L"Bank", WS_POPUP | WS_VISIBLE, 0, 0, 600, 400, nullptr, nullptr, nullptr, nullptr);
    static std::atomic<int> ticks;
    SetTimer(
        window, 1, 20, [](HWND, UINT, UINT_PTR, DWORD) __stdcall { ++ticks; });
    const struct {
        const char* program;  // under Program Files
        // The first program exists but is no server: it starts, and the client waits for it in
        // vain. The second does not exist, so there is nothing to wait for and no ticks are asked
        // of it.
        bool starts;
    } servers[] = {{R"(..\windows\system32\hostname.exe)", true}, {R"(Nowhere\missing.exe)", false}};
    for (const auto& [program, starts] : servers) {
        SCOPED_TRACE(program);
        // The client has to be closed before UIInit can give it another session name and program.
        // After the loop the same is done in reverse to bring back the profile's server for the
        // tests that follow.
        UIFinal();
        UIInit(0xB0B, program);  // a name that no server serves
        ticks = 0;
        const u64 before = KvGetTickCountMs();
        EXPECT_EQ(GetPin(), Outcome(SLOT_E_UI_FAILED, ""));
        std::printf("%s: failed after %.1f s\n", program, static_cast<double>(KvGetTickCountMs() - before) / 1000);
        if (starts) {
            EXPECT_GE(ticks, 3);
        }
    }
    UIFinal();
    StartUi();
    DestroyWindow(window);
}

// A server that keeps its heartbeat but answers no request: it is stuck, and a second one that is started leaves it the
// name. The request fails after asking it once.
TEST_F(Dialogs, AServerThatNeverAnswersIsAskedOnce) {
    // The same name in two forms: this number goes to UIInit, while the channel's name is made
    // from the text "B0B". They must agree, or the client would not find the channel below.
    constexpr u32 kCustomer = 0xB0B;
    KvChannelRecord channel;
    ASSERT_EQ(channel.Create(UIWideAnsiString(UIMakeSessionName(u"B0B", false)).Ansi().c_str(), kUiChannelCapacity),
              0U);
    std::atomic<int> requests = 0;
    // Declared after the channel and the counter, so it is destroyed first: the jthread asks its
    // loop to stop and joins it while both still exist.
    std::jthread server([&](const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            KvEventSet(channel.connected.get());
            // A wait of 0 only looks whether a request is signalled. The event is reset before it
            // is counted, so one request is not counted again in the next round, while a repeated
            // one would be.
            if (KvEventWait(channel.request.get(), 0) == 0) {
                KvEventReset(channel.request.get());
                ++requests;
            }
            KvSleep(10);
        }
    });
    UIFinal();
    UIInit(kCustomer, R"(..\windows\system32\hostname.exe)");
    const u64 before = KvGetTickCountMs();
    EXPECT_EQ(GetPin(), Outcome(SLOT_E_UI_FAILED, ""));
    std::printf("A server that never answers: failed after %.1f s\n",
                static_cast<double>(KvGetTickCountMs() - before) / 1000);
    EXPECT_EQ(requests, 1);
    UIFinal();
    StartUi();
}

TEST_F(Dialogs, RequestOutlastsTheCallersMessageLoop) {
    const sim::User user(sim::EntersPin("246810"));
    PostQuitMessage(7);
    EXPECT_EQ(GetPin(), "246810;");
    MSG quit{};
    // The request handles messages while it waits and takes the WM_QUIT posted before it, yet must
    // hand it back with its code 7 for the caller's own loop. Removing it here keeps it from
    // ending a later wait.
    EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) && quit.wParam == 7);
}

// The two dialogs are told apart by their headings and answered in the reverse order with
// different PINs. An answer that went to the wrong thread, or a second request that had to wait
// for the first, would show.
TEST_F(Dialogs, TwoThreadsHaveOneEachAtOnce) {
    auto first = std::async(std::launch::async, [&] { return GetPin(); });
    auto second = std::async(std::launch::async, [&] { return GetPin(info, UI_PIN_ADMIN); });
    const std::optional<Dialog> ofFirst = Dialog::Await("Enter your PIN");
    const std::optional<Dialog> ofSecond = Dialog::Await("Enter the administrator PIN");
    sim::EntersPin("222222")(ofSecond.value());
    EXPECT_EQ(second.get(), "222222;");
    sim::EntersPin("111111")(ofFirst.value());
    EXPECT_EQ(first.get(), "111111;");
}

TEST_F(Dialogs, EndWhenTheKeyIsPulled) {
    // The step presses nothing, so the request can end only by noticing that the key has gone,
    // which it reports as a cancellation.
    const sim::User user([](const Dialog&) { keyPresent = false; });
    EXPECT_EQ(GetPin(), Outcome(SLOT_E_CANCELLED, ""));
    keyPresent = true;
}

// Whether the bytes lie in any memory that this process shares for writing.
bool IsInSharedMemory(ByteSpan bytes) {
    MEMORY_BASIC_INFORMATION region;
    // Walks the address space region by region until VirtualQuery returns 0 beyond its end. The
    // stack and the heap are private memory, not mapped, so the caller's own copies of the bytes
    // are not found.
    for (const u8* at = nullptr; VirtualQuery(at, &region, sizeof(region)); at += region.RegionSize) {
        const bool shared = region.Type == MEM_MAPPED && region.State == MEM_COMMIT && region.Protect == PAGE_READWRITE;
        if (shared && !std::ranges::search(ByteSpan(at, region.RegionSize), bytes).empty()) return true;
    }
    return false;
}

TEST_F(Dialogs, PinNeverLiesInTheChannelInTheClear) {
    const sim::User user(sim::EntersPin("Zq8#kW2p"));
    // The request is taken through its stages by hand, in the order initialise, prepare, commit,
    // run, so that the session stays open until UICloseCommand and the answer can be looked for in
    // the channel.
    UICommandRecord rec{};
    ASSERT_EQ(UiInitRequest(rec, UI_KIND_GET_PIN, info), 0U);
    rec.payload.pin.limits = info.userPin;
    ASSERT_TRUE(UIPrepareCommand(&rec) && UICommitCommand(&rec));
    ASSERT_EQ(UiRunRequestWithPolling(&rec, 1, nullptr, nullptr, nullptr, nullptr), 0U);

    // The answer is still in the channel now, as its nonce shows.
    EXPECT_STREQ(rec.payload.pin.pin.text, "Zq8#kW2p");
    // This shows that the search does reach the channel. Without it the two checks below would
    // pass even if the search found nothing at all. They look for the PIN in one-byte and in
    // UTF-16 characters.
    EXPECT_TRUE(IsInSharedMemory(rec.nonce));
    EXPECT_FALSE(IsInSharedMemory(TextBytes("Zq8#kW2p")));
    EXPECT_FALSE(IsInSharedMemory(BytesOf(u"Zq8#kW2p")));
    EXPECT_TRUE(UICloseCommand(&rec));

    // Waiting on a closed record must fail at once and say so in its status, rather than wait for
    // an answer that cannot come.
    EXPECT_FALSE(UIWaitCommand(&rec));
    EXPECT_EQ(rec.status, UI_STATUS_NO_SESSION);
}

TEST_F(Dialogs, RefusedRecordFailsItsRequestAndNoOther) {
    const sim::User user(sim::EntersPin("246810"));
    UiInfoRecord spoiled = info;
    // One byte less, 30 instead of 31, cuts the last value short: it announces 4 bytes and has 3.
    // The record is refused as a whole, and the request after it shows that the server carries on.
    --spoiled.tlvLen;
    EXPECT_EQ(GetPin(spoiled), Outcome(SLOT_E_UI_FAILED, ""));
    EXPECT_EQ(GetPin(), "246810;");
}

// The command line is taken by value because CreateProcessW may write to the buffer it is given.
// The caller owns the returned process handle; the thread's handle is not needed and is closed
// here.
UniqueHandle Start(std::u16string commandLine) {
    STARTUPINFOW startup{.cb = sizeof(startup)};
    PROCESS_INFORMATION started{};
    EXPECT_TRUE(CreateProcessW(nullptr, AsWide(commandLine.data()), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &started));
    CloseHandle(started.hThread);
    return UniqueHandle(started.hProcess);
}

TEST_F(Dialogs, DialogOfACallerThatDiedIsClosed) {
    // Runs this same program again with the flag as its last argument, which makes main open one
    // PIN dialog instead of running the tests.
    const UniqueHandle caller =
        Start(reinterpret_cast<const char16_t*>(GetCommandLineW()) + std::u16string(u" --doomed-caller"));
    const std::optional<Dialog> dialog = Dialog::Await();
    // Ending the process from outside gives it no chance to close its request, so the server has
    // to notice by itself that the caller is gone.
    TerminateProcess(caller.get(), 1);
    EXPECT_TRUE(dialog.value().AwaitClosed());
}

TEST_F(Dialogs, OneServerAndOnePrivateDesktopGoByTheSessionsName) {
    // Wine's user is an administrator, and its integrity level is not one that we choose.
    const std::u16string name = UIMakeSessionName(u"F3BE131C", false);
    EXPECT_TRUE(name.starts_with(u"F3BE131C_Session1_Admin_"));
    // The ending looked for has 19 characters, so 4 more follow it up to the 23 counted here.
    // Those are left open, since the level depends on the system.
    EXPECT_EQ(name.rfind(u"_IntegrityLevel0000"), name.size() - 23);

    ASSERT_EQ(UiRequestSetLang(SLOT_LANG_ENGLISH), 0U);
    const UniqueHandle second =
        Start(uR"("C:\Program Files\TAVRO_QNL_67_03\TAVRO_MidwareUI_QNL_TQ.exe" /SessionName )" + name);
    DWORD exitCode = 1;
    // A second server for a name that is already served has to leave by itself with 0. If it is
    // still running when the wait is over, its exit code reads STILL_ACTIVE, which is not 0, and
    // the check fails.
    KvHandleWait(second.get(), std::chrono::milliseconds(sim::kPatience).count());
    EXPECT_TRUE(GetExitCodeProcess(second.get(), &exitCode) && exitCode == 0);

    // The first 8 characters are the session's own "F3BE131C". The desktop's name puts its own
    // word after them and then goes on as the session's name does.
    const std::u16string desktopName = u"F3BE131C_VirtualDesktop" + name.substr(8);
    EXPECT_TRUE(CloseDesktop(OpenDesktopW(AsWide(desktopName.c_str()), 0, FALSE, DESKTOP_READOBJECTS)));
}

TEST_F(Dialogs, KilledServerFailsTheRequestAndIsStartedAgainForTheNext) {
    // The dialog's window belongs to the server, so its process is the one to end. The request
    // then fails instead of being repeated; the next one has to start a new server before the
    // second step gets a dialog to answer.
    const auto kills = [](const Dialog& dialog) {
        TerminateProcess(UniqueHandle(OpenProcess(PROCESS_TERMINATE, FALSE, dialog.ServerProcessId())).get(), 1);
    };
    const sim::User user({kills, sim::EntersPin("246810")});
    EXPECT_EQ(GetPin(), Outcome(SLOT_E_UI_FAILED, ""));
    EXPECT_EQ(GetPin(), "246810;");
}

}  // namespace

int main(int argc, char** argv) {
    KvLibInit();
    // Looked at before GoogleTest sees the arguments. In this role the process opens one dialog
    // and waits in GetPin until the test that started it ends it.
    if (std::string_view(argv[argc - 1]) == kDoomedCallerFlag) {
        StartUi();
        return GetPin().empty();
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
