// A call reaches only the key and the holds that it was given, whatever happens while one of its dialogs waits for
// the user: another key put into the same port, a window of the calling thread that locks or unlocks the key, another
// thread that takes the key or disconnects from it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>

#include <kvtoken/skf.h>

#include "tests/e2e/crypto_api.h"
#include "tests/slot/slot_fixture.h"
#include "tests/support/require.h"

using sim::EntersPin;
using sim::Field;
using sim::User;

namespace {

constexpr char kOtherPin[] = "135791";
constexpr char kLabelOfB[] = "Payroll";
constexpr u32 kRsaBits = 1024;

// On the user's thread, where a refusal must not throw.
void ListAgain(const SlotCaller& api) {
    SlotId ids[SLOT_MAX_SLOTS] = {};
    u32 count = SLOT_MAX_SLOTS;
    api.SlotList(SLOT_LIST_PRESENT, ids, &count);
}

// Whether another thread gets the key within the time.
bool OthersGetTheKey(const SlotCaller& api, SlotId slot, u32 timeoutMs) {
    return std::async(std::launch::async,
                      [&] { return api.SlotLockTimeout(slot, timeoutMs) == 0 && api.SlotUnlock(slot) == 0; })
        .get();
}

BOOL GenerateIn(const char* container) {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, container, KV_CSP_NAME, PROV_RSA_FULL, 0)) return FALSE;
    HCRYPTKEY key = 0;
    const BOOL done = CryptGenKey(provider, AT_SIGNATURE, kRsaBits << 16, &key);
    if (done) CryptDestroyKey(key);
    CryptReleaseContext(provider, 0);
    return done;
}

BOOL Delete(const char* container) {
    HCRYPTPROV provider = 0;
    return CryptAcquireContextA(&provider, container, KV_CSP_NAME, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
}

// A call for a-account on key A that shows one dialog, with what the user does in it.
struct SwapCase {
    const char* name;
    std::function<bool(SlotCaller&)> call;
    sim::Step answer;
};

const SwapCase kSwapCases[] = {
    {"CryptGenKey", [](SlotCaller&) { return GenerateIn("a-account") != FALSE; }, EntersPin(kPin)},
    {"CRYPT_DELETEKEYSET", [](SlotCaller&) { return Delete("a-account") != FALSE; }, EntersPin(kPin)},
    {"SlotUiChangePin", [](SlotCaller& api) { return api.SlotUiChangePin(kSlot, SLOT_PIN_USER) == 0; },
     sim::ChangesPin(kPin, "975310")},
    {"SlotUiChangeLabel", [](SlotCaller& api) { return api.SlotUiChangeLabel(kSlot) == 0; },
     sim::Enters({{Field::Pin, kPin}, {Field::Label, "Stolen"}})},
    // Asks for no PIN: the prompt's answer must not hide that the lock on A is gone.
    {"SlotUiPromptUnderSlotLock",
     [](SlotCaller& api) {
         RequireOk(api.SlotLock(kSlot), "SlotLock");
         const u32 answer = api.SlotUiPrompt(SLOT_E_NO_SPACE, 0, nullptr, 0);
         api.SlotUnlock(kSlot);
         return answer == SLOT_ANSWER_OK;
     },
     sim::Presses(sim::DialogButton::Ok)},
};

// Key A in the first port holds a-account and key B in the second b-payroll, each with a signature pair in its first
// container. Neither is logged in. B's PIN is A's, or another.
class Swap : public SlotTest, public testing::WithParamInterface<std::tuple<size_t, bool>> {
protected:
    Swap() {
        const auto& [index, samePin] = GetParam();
        pinOfB_ = samePin ? kPin : kOtherPin;
        AddKey({.serial = 1, .userPin = kPin});
        keyOfB_ = &AddKey({.serial = 2, .userPin = pinOfB_});
        Slots();
        RequireOk(VerifyPin(kSlot, kPin), "SlotVerifyPin");
        Generate(NewContainer(kSlot, "a-account"), kSignature, kRsaBits);
        RequireOk(VerifyPin(kSlot + 1, pinOfB_), "SlotVerifyPin");
        payroll_ = Generate(NewContainer(kSlot + 1, "b-payroll"), kSignature, kRsaBits).PublicRecord();
        RequireOk(SlotChangeLabel(kSlot + 1, kLabelOfB), "SlotChangeLabel");
        // Pulled and put back, so that each key wants its PIN again.
        for (const size_t port : {size_t{0}, size_t{1}}) {
            key(port).Pull();
            key(port).Plug();
        }
        Slots();
        triesOfB_ = CardOfB().TriesLeft(sim::Pin::User);
    }

    static const SwapCase& Case() { return kSwapCases[std::get<0>(GetParam())]; }

    // Puts B into A's port and A into B's, has the library see it, and then answers the dialog.
    sim::Step SwapsAndAnswers() {
        return [this](const sim::Dialog& dialog) {
            SwapKeys(0, 1);
            ListAgain(*this);
            Case().answer(dialog);
        };
    }

    sim::Card& CardOfB() const { return keyOfB_->card(); }

    // B as it was: its tries, its PIN, its label and its pair.
    void ExpectBUntouched() {
        EXPECT_EQ(CardOfB().TriesLeft(sim::Pin::User), triesOfB_);
        EXPECT_TRUE(CardOfB().IsUserPin(pinOfB_));
        const SlotId slotOfB = SlotOf(CardOfB());
        ASSERT_NE(slotOfB, 0U);
        EXPECT_EQ(Label(slotOfB), kLabelOfB);
        SlotCntHandle payroll = 0;
        ASSERT_OK(SlotCntFind(slotOfB, "b-payroll", &payroll));
        KvKeyRecord now{};
        ASSERT_OK(SlotCntReadPubKey2(payroll, kSignature, &now));
        EXPECT_EQ(std::memcmp(&now, &payroll_, sizeof(now)), 0) << "b-payroll has another pair";
    }

private:
    SlotId SlotOf(const sim::Card& card) {
        for (const SlotId slot : Slots()) {
            const TokenInfo info = Info(slot);
            if (std::string(info.serial, info.serialLen) == card.TokenSerial()) return slot;
        }
        return 0;
    }

    sim::Key* keyOfB_ = nullptr;
    const char* pinOfB_ = kPin;
    KvKeyRecord payroll_{};
    unsigned triesOfB_ = 0;
};
INSTANTIATE_TEST_SUITE_P(Calls, Swap,
                         testing::Combine(testing::Range<size_t>(0, std::size(kSwapCases)), testing::Bool()),
                         [](const auto& test) {
                             std::string name = kSwapCases[std::get<0>(test.param)].name;
                             std::erase(name, '_');
                             return name + (std::get<1>(test.param) ? "WithTheSamePin" : "WithAnotherPin");
                         });

TEST_P(Swap, AKeyPutIntoThePortDuringTheDialogGetsNothingOfTheCall) {
    const User user({SwapsAndAnswers()});
    EXPECT_FALSE(Case().call(*this));
    EXPECT_EQ(user.Dialogs().size(), 1U);
    ExpectBUntouched();
}

// One key, with an empty container whose pair needs the PIN, which the key does not have.
class Holds : public SlotTest {
protected:
    Holds() {
        Plug();
        RequireOk(VerifyPin(kSlot, kPin), "SlotVerifyPin");
        NewContainer(kSlot, "account");
        key(0).Pull();
        key(0).Plug();
        Slots();
    }
};

// A window of the calling thread, which does `job` on a message while a dialog of that thread is open.
class Window : NonCopyable {
public:
    explicit Window(std::function<void()> job) {
        job_ = std::move(job);
        const WNDCLASSA windowClass{.lpfnWndProc = OnMessage, .lpszClassName = "kv_dialog_holds"};
        RegisterClassA(&windowClass);
        window_ = CreateWindowA("kv_dialog_holds", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    }
    ~Window() {
        DestroyWindow(window_);
        job_ = nullptr;
    }
    void Post() const { PostMessageA(window_, WM_APP, 0, 0); }

private:
    static LRESULT CALLBACK OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_APP && job_) job_();
        return DefWindowProcA(window, message, wParam, lParam);
    }

    static inline std::function<void()> job_;
    HWND window_ = nullptr;
};

TEST_F(Holds, ALockThatAWindowTakesDuringTheDialogIsKept) {
    ASSERT_OK(SlotLock(kSlot));
    u32 windowLock = ~0U;
    const Window window([&] { windowLock = SlotLock(kSlot); });
    window.Post();
    const User user({EntersPin(kPin)});
    EXPECT_TRUE(GenerateIn("account"));
    EXPECT_OK(windowLock);
    EXPECT_OK(SlotUnlock(kSlot));
    EXPECT_FALSE(OthersGetTheKey(*this, kSlot, 0)) << "the window's lock is lost";
    EXPECT_OK(SlotUnlock(kSlot));
    EXPECT_TRUE(OthersGetTheKey(*this, kSlot, 3000));
}

TEST_F(Holds, AnUnlockThatAWindowMakesDuringTheDialogIsNotUndone) {
    ASSERT_OK(SlotLock(kSlot));
    ASSERT_OK(SlotLock(kSlot));
    u32 windowUnlock = ~0U;
    const Window window([&] { windowUnlock = SlotUnlock(kSlot); });
    window.Post();
    const User user({EntersPin(kPin)});
    EXPECT_TRUE(GenerateIn("account"));
    EXPECT_OK(windowUnlock);
    EXPECT_OK(SlotUnlock(kSlot));
    EXPECT_TRUE(OthersGetTheKey(*this, kSlot, 3000)) << "the window's unlock was undone";
}

// Each kind of dialog lets every key go that the caller holds, and takes it back after.
struct DialogCase {
    const char* name;
    std::function<u32(SlotCaller&)> call;
    sim::Step answer;
};

TEST_F(Holds, EveryDialogLetsGoEveryKeyOfTheCallerMeanwhile) {
    Plug();
    const SlotUiVerifyParams always{SLOT_UI_ALWAYS, 0};
    const DialogCase cases[] = {
        {"a prompt", [](SlotCaller& api) { return api.SlotUiPrompt(SLOT_E_NO_SPACE, 0, nullptr, 0) - SLOT_ANSWER_OK; },
         sim::Presses(sim::DialogButton::Ok)},
        {"the choice of a key",
         [](SlotCaller& api) {
             SlotId chosen = 0;
             return api.SlotUiSelToken(&chosen);
         },
         sim::ChoosesKey(0)},
        {"a PIN dialog for the first key",
         [&](SlotCaller& api) { return api.SlotUiVerifyPin(kSlot, SLOT_PIN_USER, &always); }, EntersPin(kPin)},
    };
    for (const DialogCase& dialog : cases) {
        for (const SlotId held : {kSlot, kSlot + 1}) {
            SCOPED_TRACE(std::string(dialog.name) + ", holding slot " + std::to_string(held));
            ASSERT_OK(SlotLock(held));
            bool freeMeanwhile = false;
            const User user({[&](const sim::Dialog& shown) {
                freeMeanwhile = OthersGetTheKey(*this, held, 0);
                dialog.answer(shown);
            }});
            EXPECT_OK(dialog.call(*this));
            EXPECT_TRUE(freeMeanwhile);
            EXPECT_FALSE(OthersGetTheKey(*this, held, 0)) << "the lock is not back";
            EXPECT_OK(SlotUnlock(held));
            EXPECT_TRUE(OthersGetTheKey(*this, held, 0));
        }
    }
}

#define SKF(name) Export<decltype(&name)>(#name)

// The first key's device, connected.
DEVHANDLE Connect(const Installation& pc) {
    char names[256] = {};
    ULONG size = sizeof(names);
    DEVHANDLE device = nullptr;
    if (pc.SKF(SKF_EnumDev)(TRUE, names, &size) != SAR_OK) return nullptr;
    if (pc.SKF(SKF_ConnectDev)(names, &device) != SAR_OK) return nullptr;
    return device;
}

TEST_F(Holds, ADisconnectFromAnotherThreadDuringTheLockersDialogLeavesItsLockToIt) {
    const DEVHANDLE device = Connect(*this);
    ASSERT_TRUE(device);
    ASSERT_EQ(SKF(SKF_LockDev)(device, 0xFFFFFFFF), SAR_OK);
    const User user({[&](const sim::Dialog& dialog) {
        std::async(std::launch::async, [&] { return SKF(SKF_DisConnectDev)(device); }).get();
        EntersPin(kPin)(dialog);
    }});
    GenerateIn("account");
    EXPECT_EQ(SKF(SKF_UnlockDev)(device), SAR_OK);
    EXPECT_TRUE(OthersGetTheKey(*this, kSlot, 3000));
    SKF(SKF_DisConnectDev)(device);
}

// A lock given back after its key was pulled is given back once: disconnecting later takes nothing from the thread's
// holds on the key that came back.
TEST_F(Holds, ALockGivenBackAfterAPullIsNotGivenBackAgainByTheDisconnect) {
    const DEVHANDLE device = Connect(*this);
    ASSERT_TRUE(device);
    ASSERT_EQ(SKF(SKF_LockDev)(device, 0xFFFFFFFF), SAR_OK);
    key(0).Pull();
    Slots();
    EXPECT_EQ(SKF(SKF_UnlockDev)(device), SAR_OK);
    key(0).Plug();
    Slots();
    ASSERT_OK(SlotLock(kSlot));
    SKF(SKF_DisConnectDev)(device);
    EXPECT_FALSE(OthersGetTheKey(*this, kSlot, 0)) << "the disconnect gave back the thread's SlotLock";
    EXPECT_OK(SlotUnlock(kSlot));
}

// Ends the process when a wait has not ended in time: the threads that wait for each other cannot be freed.
template <class Result>
Result WithinOrEnd(std::future<Result>& result, std::chrono::seconds patience, const char* what) {
    if (result.wait_for(patience) != std::future_status::ready) {
        ADD_FAILURE() << what << " has not returned after " << patience.count() << " s";
        std::fflush(stdout);
        std::_Exit(1);
    }
    return result.get();
}

// Another thread takes the key while the dialog has let it go, and then waits for the provider.
TEST_F(Holds, ACallWhoseKeyAnotherTakesDuringItsDialogDoesNotDeadlockTheProvider) {
    const Provider provider("account", 0);
    std::promise<void> asked;
    std::promise<void> locked;
    auto other = std::async(std::launch::async, [&] {
        asked.get_future().wait();
        const DEVHANDLE device = Connect(*this);
        if (!device || SKF(SKF_LockDev)(device, 0xFFFFFFFF) != SAR_OK) return FALSE;
        locked.set_value();
        HCRYPTPROV acquired = 0;
        const BOOL done = CryptAcquireContextA(&acquired, "account", KV_CSP_NAME, PROV_RSA_FULL, 0);
        if (done) CryptReleaseContext(acquired, 0);
        SKF(SKF_UnlockDev)(device);
        SKF(SKF_DisConnectDev)(device);
        return done;
    });
    const User user({[&](const sim::Dialog& dialog) {
        asked.set_value();
        locked.get_future().wait_for(std::chrono::seconds(30));
        EntersPin(kPin)(dialog);
    }});
    auto generated = std::async(std::launch::async, [&] {
        HCRYPTKEY key = 0;
        return CryptGenKey(provider, AT_SIGNATURE, kRsaBits << 16, &key);
    });
    WithinOrEnd(generated, std::chrono::seconds(120), "CryptGenKey");
    EXPECT_TRUE(WithinOrEnd(other, std::chrono::seconds(120), "CryptAcquireContext of the other thread"));
}

}  // namespace
