// What only the installed library shows of the Slot API: its dialogs, and several processes on one key.
// The rest of it runs through the DLL in tests/slot.
#include <future>

#include "build_settings.h"
#include "tests/slot/slot_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/returns_within.h"
#include "tests/support/transaction.h"

using sim::DialogButton;
using sim::EntersPin;
using sim::Field;
using sim::Presses;
using sim::User;

namespace {

constexpr char kOtherPin[] = "135791";

bool Mentions(const std::string& text, const std::string& words) {
    return text.find(words) != std::string::npos;
}

class Dialogs : public SlotTest {
protected:
    u32 AskPin(u32 operation, u32 uiMode = SLOT_UI_BY_POLICY) {
        const SlotUiVerifyParams params{uiMode, operation};
        return SlotUiVerifyPin(kSlot, SLOT_PIN_USER, &params);
    }
};

TEST_F(Dialogs, ThePolicyDecidesWhenThePinIsAsked) {
    Plug();
    const User user(sim::KnowsPin(kPin));
    const struct {
        u32 operation;
        u32 uiMode;
        size_t dialogsSoFar;
    } steps[] = {
        {SLOT_OP_CREATE_KEY_SET, SLOT_UI_BY_POLICY, 0},    // needs no PIN
        {SLOT_OP_GENERATE_KEY, SLOT_UI_BY_POLICY, 1},      // the key wants it, and nothing is cached yet
        {SLOT_OP_SIGN_PLAIN, SLOT_UI_BY_POLICY, 1},        // the cache serves
        {SLOT_OP_DECRYPT, SLOT_UI_BY_POLICY_VERIFY, 1},    // here too
        {SLOT_OP_SIGN_TRANSACTION, SLOT_UI_BY_POLICY, 2},  // but never for a transaction
        {SLOT_OP_GENERATE_KEY, SLOT_UI_ALWAYS, 3},
    };
    for (const auto& step : steps) {
        SleepAndWake();  // logs the key out
        Slots();
        EXPECT_OK(AskPin(step.operation, step.uiMode));
        EXPECT_EQ(user.Dialogs().size(), step.dialogsSoFar) << step.operation;
        EXPECT_EQ(card().Verified(sim::Pin::User), step.dialogsSoFar != 0) << step.operation;
    }
    EXPECT_TRUE(Mentions(user.Dialogs().at(0), card().TokenSerial()));
}

TEST_F(Dialogs, EachWrongPinCostsOneTry) {
    Plug();
    const sim::Step wrong = EntersPin(kOtherPin);
    const struct {
        std::vector<sim::Step> script;
        u32 result;
        u32 triesLeft;
    } cases[] = {
        {{Presses(DialogButton::Cancel)}, SLOT_E_CANCELLED, 6},
        {{wrong, Presses(DialogButton::Cancel)}, SLOT_E_CANCELLED, 5},
        {{wrong, Presses(DialogButton::Retry), EntersPin(kPin)}, 0, 6},
    };
    for (const auto& c : cases) {
        const User user(c.script);
        EXPECT_RESULT(AskPin(SLOT_OP_SIGN_TRANSACTION), c.result);
        EXPECT_EQ(TriesLeft(), c.triesLeft);
        EXPECT_EQ(user.Dialogs().size(), c.script.size());
    }

    while (TriesLeft() > 1) ASSERT_TRUE(SLOT_IS_WRONG_PIN(VerifyPin(kSlot, kOtherPin)));
    const User user({wrong});
    EXPECT_RESULT(AskPin(SLOT_OP_SIGN_PLAIN), SLOT_E_PIN_BLOCKED);
    EXPECT_RESULT(AskPin(SLOT_OP_SIGN_PLAIN), SLOT_E_PIN_BLOCKED);
    EXPECT_EQ(user.Dialogs().size(), 1U);
}

TEST_F(Dialogs, PinsAreChangedAndUnblocked) {
    PlugAndLogIn();
    const User user({sim::ChangesPin("000000", kOtherPin), sim::ChangesPin(kPin, kOtherPin),
                     sim::ChangesPin(KV_INITIAL_SO_PIN, "7777777")});
    EXPECT_RESULT(SlotUiChangePin(kSlot, SLOT_PIN_USER), WrongPin(5));
    EXPECT_RESULT(SlotCachePinVerify(kSlot), SLOT_E_NO_CACHED_PIN);
    EXPECT_OK(SlotUiChangePin(kSlot, SLOT_PIN_USER));
    EXPECT_OK(VerifyPin(kSlot, kOtherPin));
    EXPECT_OK(SlotUiUnblockPin(kSlot));
    EXPECT_OK(VerifyPin(kSlot, "7777777"));
}

TEST_F(Dialogs, EnteredPinsAreHandedOutAndTheKeyIsFreeMeanwhile) {
    Plug();
    const sim::Step checksAndEnters = [&](const sim::Dialog& dialog) {
        EXPECT_TRUE(IsFree(kSlot));
        EntersPin(kPin)(dialog);
    };
    const User user(
        {checksAndEnters, EntersPin(kPin), sim::EntersNewPin("7777777"),
         sim::Enters({{Field::UnblockCode, "4711"}, {Field::NewPin, kOtherPin}, {Field::RepeatPin, kOtherPin}})});
    char pin[32];
    u32 len = 4;
    EXPECT_RESULT(SlotUiGetPin(kSlot, SLOT_PIN_USER, 0, pin, &len), SLOT_E_BUFFER_TOO_SMALL);
    for (const auto& [newPin, expected] : {std::pair{0U, std::string(kPin)}, {1U, "7777777"}}) {
        len = sizeof(pin);
        EXPECT_OK(SlotUiGetPin(kSlot, SLOT_PIN_USER, newPin, pin, &len));
        EXPECT_EQ(std::string(pin, len), expected);
    }
    u8 code[16];
    u32 codeLen = sizeof(code);
    EXPECT_OK(SlotUiGetRemoteUnblockPin(kSlot, pin, &len, code, &codeLen));
    EXPECT_EQ(std::string(pin, len), kOtherPin);
    EXPECT_EQ(AsText({code, codeLen}), "4711");
}

TEST_F(Dialogs, TheLabelChangesOnlyWithTheRightPin) {
    PlugAndLogIn();
    const User user({sim::Enters({{Field::Pin, kOtherPin}, {Field::Label, "Stolen"}}),
                     sim::Enters({{Field::Pin, kPin}, {Field::Label, "Savings"}})});
    EXPECT_RESULT(SlotUiChangeLabel(kSlot), WrongPin(5));
    EXPECT_NE(Label(kSlot), "Stolen");
    EXPECT_RESULT(SlotCachePinVerify(kSlot), SLOT_E_NO_CACHED_PIN);
    EXPECT_OK(SlotUiChangeLabel(kSlot));
    EXPECT_EQ(Label(kSlot), "Savings");
}

TEST_F(Dialogs, TheUserChoosesAmongTheInitialisedKeys) {
    Plug();
    Plug({.formatted = false});
    Plug();
    const User user({sim::ChoosesKey(1), Presses(DialogButton::Cancel)});
    SlotId slot = 0;
    EXPECT_OK(SlotUiSelToken(&slot));
    EXPECT_EQ(slot, 3U);
    EXPECT_RESULT(SlotUiSelToken(&slot), SLOT_E_CANCELLED);
}

TEST_F(Dialogs, PromptsSpeakTheChosenLanguage) {
    Plug();
    const User user(Presses(DialogButton::Ok));
    const SlotPromptRecord initialPin{sizeof(initialPin), SLOT_PROMPT_KIND_TOKEN, kSlot, SLOT_PROMPT_INITIAL_PIN};
    EXPECT_OK(SlotUiSetLang(SLOT_LANG_SIMPLIFIED_CHINESE));
    EXPECT_RESULT(SlotUiPrompt(SLOT_PROMPT_PIN_ERROR, 0, &initialPin, sizeof(initialPin)), SLOT_ANSWER_OK);
    EXPECT_OK(SlotUiSetLang(SLOT_LANG_ENGLISH));
    EXPECT_RESULT(SlotUiPrompt(SLOT_E_NO_SPACE, 0, nullptr, 0), SLOT_ANSWER_OK);
    ASSERT_EQ(user.Dialogs().size(), 2U);
    EXPECT_TRUE(Mentions(user.Dialogs()[0], "初始")) << user.Dialogs()[0];
    EXPECT_TRUE(Mentions(user.Dialogs()[1], "E060310B")) << user.Dialogs()[1];
}

class WaitingKey : public SlotTest {
protected:
    WaitingKey() : cnt_(PlugAndLogIn({.button = sim::Button::None})), pub(Generate(cnt_, kSignature, kSm2Bits)) {}

    u32 SignTransaction() {
        u32 len = Size32(signature);
        return SlotCntSignHash(cnt_, kSignature, Hash(kSlot, KV_HASH_SM3, TextBytes(order)), signature.data(), &len);
    }

    const SlotCntHandle cnt_;
    const ReferenceKey pub;
    const std::string order = Transaction(Encoding::Gbk);
    Bytes signature = Bytes(64);
};

TEST_F(WaitingKey, TheNoticeShowsTheTransactionUntilTheButtonIsPressed) {
    const User user(sim::Step(), [&](const sim::Dialog&) { card().Press(sim::Button::Approve); });
    EXPECT_OK(SignTransaction());
    EXPECT_TRUE(pub.VerifiesMessage(KV_HASH_SM3, TextBytes(order), signature));
    EXPECT_TRUE(Mentions(user.Notices().at(0), "收款人:张三")) << user.Notices()[0];
}

// A key whose user never decides is given up on once its own time-out has passed, before the notice gives up by itself.
// The key was told to stop, so it is free for the next caller at once and serves the next signature; no PIN try is
// spent.
TEST_F(WaitingKey, AKeyThatNeverDecidesIsGivenUpOnAndFreed) {
    ASSERT_OK(SlotSet2GSignTimeOut(kSlot, 2));
    const u32 tries = TriesLeft();
    const auto result = ReturnsWithin(
        kPatienceMs, [&] { return SignTransaction(); }, [&] { card().Press(sim::Button::Approve); });
    EXPECT_EQ(result, SLOT_E_KEY_TIMEOUT);
    EXPECT_TRUE(IsFree(kSlot));
    EXPECT_FALSE(card().Asking());
    EXPECT_EQ(TriesLeft(), tries);

    const User user(sim::Step(), [&](const sim::Dialog&) { card().Press(sim::Button::Approve); });
    EXPECT_OK(SignTransaction());
    EXPECT_TRUE(pub.VerifiesMessage(KV_HASH_SM3, TextBytes(order), signature));
}

// As a program does that lists the keys whenever Windows says that a device has changed.
TEST_F(WaitingKey, AListFromInsideTheWaitLeavesTheTokenToThatCall) {
    static std::function<void()> onTimer;
    bool pulled = false;
    onTimer = [&] {
        if (!card().Asking()) return;
        key(0).Pull();
        pulled = true;
        Slots();
        EXPECT_TRUE(Heard().empty());
    };
    Listen();
    struct Timer {
        static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) { onTimer(); }
    };
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, Timer::Tick);
    EXPECT_RESULT(SignTransaction(), SLOT_E_CANCELLED);
    KillTimer(nullptr, timer);
    EXPECT_TRUE(pulled);
    EXPECT_TRUE(Slots().empty());
    EXPECT_EQ(Heard(), std::vector{Event(SLOT_EVENT_REMOVED)});
}

// ---- Several processes ----

struct OtherProcess : testing::Test, InstalledDll, SlotCaller {
    OtherProcess() : SlotCaller(Export<SlotGetFunctionListFn>("SlotGetFunctionList")) {}
    void SetUp() override { ASSERT_EQ(Slots(), std::vector{kSlot}); }
};

TEST_F(OtherProcess, DISABLED_ChangesLabelAndPin) {
    EXPECT_RESULT(SlotCachePinVerify(kSlot), SLOT_E_NO_CACHED_PIN);
    EXPECT_OK(ChangePin(kSlot, kPin, kOtherPin));
    EXPECT_OK(SlotChangeLabel(kSlot, "Theirs"));
}

TEST_F(OtherProcess, DISABLED_ErasesTheKey) {
    const SlotInitInfo init{};
    EXPECT_OK(SlotInitToken(kSlot, &init));
}

TEST_F(SlotTest, AnotherProcessesChangesReachTheCallbacks) {
    PlugAndLogIn();
    Listen();
    ASSERT_TRUE(ChildProcess("OtherProcess.DISABLED_ChangesLabelAndPin").Passed());
    EXPECT_EQ(Label(kSlot), "Theirs");
    EXPECT_RESULT(SlotCachePinVerify(kSlot), SLOT_E_NO_CACHED_PIN);
    EXPECT_EQ(TriesLeft(), sim::kPinTries);
    EXPECT_OK(SlotGetEvent(kSlot, nullptr));
    EXPECT_EQ(Heard(), (std::vector{Event(SLOT_EVENT_CHANGED), Event(SLOT_EVENT_PIN_CHANGED)}));

    // A lock from before the key was pulled must not keep that process waiting.
    EXPECT_OK(SlotLock(kSlot));
    key(0).Pull();
    key(0).Plug();
    Slots();
    ASSERT_TRUE(ChildProcess("OtherProcess.DISABLED_ErasesTheKey").Passed());
    EXPECT_OK(SlotUnlock(kSlot));
    EXPECT_OK(SlotGetEvent(kSlot, nullptr));
    EXPECT_EQ(Heard(),
              (std::vector{Event(SLOT_EVENT_REMOVED), Event(SLOT_EVENT_INSERTED), Event(SLOT_EVENT_INITIALISED)}));
    SlotCntHandle cnt = 0;
    EXPECT_RESULT(SlotCntFind(kSlot, "first", &cnt), SLOT_E_CNT_NOT_FOUND);
}

TEST(Service, SignsWithoutAnyWindow) {
    SlotHost pc;
    pc.PoseAsService();
    sim::Card& card = pc.AddKey({.userPin = kPin, .button = sim::Button::None}).card();
    const User user(sim::KnowsPin(kPin));
    const SlotCaller api(pc.EntryPoint());
    api.Slots();
    const SlotUiVerifyParams params{SLOT_UI_ALWAYS, SLOT_OP_SIGN};
    EXPECT_RESULT(api.SlotUiVerifyPin(kSlot, SLOT_PIN_USER, &params), KV_E_GENERIC_FAILURE);

    EXPECT_OK(api.VerifyPin(kSlot, kPin));
    const SlotCntHandle cnt = api.NewContainer(kSlot, "service");
    const ReferenceKey key = api.Generate(cnt, kSignature, kSm2Bits);
    const auto finger = std::async(std::launch::async, [&] {
        EXPECT_TRUE(card.AwaitQuestion(sim::kPatience));
        EXPECT_TRUE(sim::Dialog::All().empty());
        card.Press(sim::Button::Approve);
    });
    const std::string order = Transaction();
    const Bytes signature = api.Sign(cnt, api.Hash(kSlot, KV_HASH_SM3, TextBytes(order)));
    EXPECT_TRUE(key.VerifiesMessage(KV_HASH_SM3, TextBytes(order), signature));
    EXPECT_TRUE(user.Dialogs().empty() && user.Notices().empty());
}

}  // namespace
