// Many processes on the same keys, processes that die, and what a process keeps of a PIN.
// A short round; with KV_FULL_LOAD=1 in the environment, 8 processes of 4 threads make 50 signatures each.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <list>

#include "common/os/shared_memory.h"
#include "tests/e2e/signers.h"
#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/transaction.h"

namespace {

const bool kFull = std::getenv("KV_FULL_LOAD") != nullptr;
const u32 kProcesses = kFull ? 8 : 2;
const u32 kSignaturesEach = kFull ? 50 : 6;
constexpr u32 kKeys = 2;
constexpr u32 kThreads = 2 * kKeys;  // one for each interface and key
constexpr u32 kLongMs = 4 * kPatienceMs;

// What the processes of a test share.
struct Board {
    Account rsa[kKeys];
    Account sm2[kKeys];
    std::atomic<bool> disturbed;
    std::atomic<bool> holding;
    std::atomic<u32> good;
    std::atomic<u32> failed;
};

class Participant : public testing::Test {
protected:
    Participant() {
        u8* bytes = nullptr;
        EXPECT_EQ(KvShmCreateOrOpenLocal("LoadTest", sizeof(Board), Out(memory_)), 0u);
        EXPECT_EQ(KvShmGetPointer(memory_.get(), &bytes), 0u);
        board = reinterpret_cast<Board*>(bytes);
    }

    std::unique_ptr<Signer> SignerOf(u32 thread) {
        if (thread < kKeys) return std::make_unique<CryptoApiSigner>(board->rsa[thread]);
        return std::make_unique<SkfSigner>(dll, board->sm2[thread - kKeys]);
    }

    SlotGetFunctionListFn SlotApi() const { return dll.Export<SlotGetFunctionListFn>("SlotGetFunctionList"); }

    InstalledDll dll;
    Board* board = nullptr;

private:
    KvShmPtr memory_;
};

testing::AssertionResult SignsWell(Signer& signer, const std::string& message) {
    const std::optional<Bytes> signature = signer.Sign(TextBytes(message));
    if (!signature) return testing::AssertionFailure() << "error " << (testing::Message() << std::hex << signer.error);
    return testing::AssertionResult(signer.Verifies(TextBytes(message), *signature));
}

// ---- The other processes ----

class Customer : public Participant {
protected:
    void Work(u32 thread) {
        const std::unique_ptr<Signer> signer = SignerOf(thread);
        bool loggedIn = false;
        for (u32 made = 0, tried = 0; made < kSignaturesEach; ++tried) {
            const std::string message = testing::PrintToString(std::tuple(GetCurrentThreadId(), tried));
            loggedIn = loggedIn || signer->LogIn();
            if (const auto signature = loggedIn ? signer->Sign(TextBytes(message)) : std::nullopt) {
                ASSERT_TRUE(signer->Verifies(TextBytes(message), *signature)) << "thread " << thread;
                ++made;
                ++board->good;
                continue;
            }
            ASSERT_TRUE(board->disturbed) << "thread " << thread << ": error " << std::hex << signer->error;
            ASSERT_LT(tried, 100 * kSignaturesEach) << "it never recovers: error " << std::hex << signer->error;
            ++board->failed;
            loggedIn = false;
        }
    }
};

TEST_F(Customer, DISABLED_SignsOnFourThreads) {
    std::vector<std::jthread> threads;
    for (u32 thread = 0; thread < kThreads; ++thread) threads.emplace_back([this, thread] { Work(thread); });
}

TEST_F(Customer, DISABLED_HoldsTheKey) {
    const SlotCaller api(SlotApi());
    ASSERT_EQ(api.SlotLock(api.Slots().at(0)), 0u);
    board->holding = true;
    Sleep(kLongMs);
}

TEST_F(Customer, DISABLED_WaitsForTheButton) {
    CryptoApiSigner signer(board->rsa[0]);
    ASSERT_TRUE(signer.LogIn());
    signer.Sign(TextBytes(Transaction()));
}

// These lie in read-only memory, so whatever the search finds is a copy that the library has left.
constexpr const char* kPins[] = {"Zq8#kW2p", "r5!Tn9vX", "Hd3$mB7y", "c6%Lj4sQ", "Wf2&gP8k"};

bool IsInWritableMemory(std::string_view pin) {
    MEMORY_BASIC_INFORMATION region;
    for (const char* at = nullptr; VirtualQuery(at, &region, sizeof(region)); at += region.RegionSize) {
        constexpr DWORD kWritable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE;
        if (region.State != MEM_COMMIT || !(region.Protect & kWritable) || (region.Protect & PAGE_GUARD)) continue;
        const std::string_view memory(at, region.RegionSize);
        for (size_t i = 0; (i = memory.find(pin[0], i)) != std::string_view::npos; ++i) {
            for (const size_t width : {1u, 2u}) {
                size_t n = 0;
                while (n < pin.size() && i + n * width < memory.size() && memory[i + n * width] == pin[n]) ++n;
                if (n == pin.size()) return true;
            }
        }
    }
    return false;
}

TEST_F(Customer, DISABLED_SearchesItselfForPins) {
    // After each call, before the next can overwrite what it left on the stack.
    const auto leavesNothing = [](bool succeeded) {
        return std::ranges::none_of(kPins, IsInWritableMemory) && succeeded;
    };
    const SlotCaller api(SlotApi());
    const SlotId slot = api.Slots().at(0);
    EXPECT_TRUE(leavesNothing(api.VerifyPin(slot, kPins[0]) == 0));
    EXPECT_TRUE(leavesNothing(api.ChangePin(slot, kPins[0], kPins[1]) == 0));

    CryptoApiSigner cryptoApi(board->rsa[0]);
    EXPECT_TRUE(leavesNothing(cryptoApi.LogIn(kPins[1])));
    EXPECT_TRUE(leavesNothing(cryptoApi.ChangePin(kPins[1], kPins[2])));

    SkfSigner skf(dll, board->sm2[0]);
    EXPECT_TRUE(leavesNothing(skf.LogIn(kPins[2])));
    EXPECT_TRUE(leavesNothing(skf.ChangePin(kPins[2], kPins[3])));

    const SlotUiVerifyParams always{SLOT_UI_ALWAYS, SLOT_OP_SIGN};
    EXPECT_TRUE(leavesNothing(api.SlotUiVerifyPin(slot, SLOT_PIN_USER, &always) == 0));
    EXPECT_TRUE(leavesNothing(api.SlotUiChangePin(slot, SLOT_PIN_USER) == 0));

    const std::string copy = kPins[0];
    EXPECT_TRUE(IsInWritableMemory(kPins[0])) << "the search is blind";
}

// ---- The machine with the keys ----

class Bank : public Participant {
protected:
    Bank() {
        constexpr u8 kWrongPin = 0x63;
        board->disturbed = board->holding = false;
        board->good = board->failed = 0;
        const SlotCaller api(SlotApi());
        for (u32 i = 0; i < kKeys; ++i) {
            sim::Key& key = machine.AddKey(
                {.cosVersion = i == 0 ? u16{0x0205} : u16{0x0202}, .serial = i + 1, .userPin = kCustomerPin});
            key.card().OnTrace([this](const sim::Exchange& exchange) {
                wrongPins += exchange.answer.size() == 2 && exchange.answer[0] == kWrongPin;
            });
            const SlotId slot = api.Slots().at(i);
            board->rsa[i] = OpenAccount(api, slot, 1024);
            board->sm2[i] = OpenAccount(api, slot, 256);
        }
    }
    ~Bank() override { EXPECT_EQ(wrongPins, 0u); }

    void StartCustomers() {
        for (u32 i = 0; i < kProcesses; ++i) customers.emplace_back("Customer.DISABLED_SignsOnFourThreads");
    }

    void AwaitCustomers() {
        for (const ChildProcess& customer : customers) EXPECT_TRUE(customer.Passed(kLongMs));
        EXPECT_EQ(board->good, kTotal);
        std::printf("%u signatures verified, %u calls failed\n", board->good.load(), board->failed.load());
    }

    void ExpectEveryoneSigns() {
        for (u32 thread = 0; thread < kThreads; ++thread) {
            const std::unique_ptr<Signer> signer = SignerOf(thread);
            EXPECT_TRUE(signer->LogIn());
            EXPECT_TRUE(SignsWell(*signer, "carry on"));
        }
    }

    sim::Card& card() { return machine.key(0).card(); }

    const u32 kTotal = kProcesses * kThreads * kSignaturesEach;
    std::atomic<u32> wrongPins = 0;
    sim::Machine machine;
    std::list<ChildProcess> customers;
};

TEST_F(Bank, EverySignatureOfManyProcessesVerifies) {
    StartCustomers();
    AwaitCustomers();
}

TEST_F(Bank, WhileAKeyIsPulledAndTheMachineSleepsEachCallSignsOrFails) {
    const sim::User user(sim::KnowsPin(kCustomerPin));  // a key that comes back has no cached PIN
    board->disturbed = true;
    StartCustomers();
    const u32 rounds = kFull ? 12 : 4;
    for (u32 round = 0; round < rounds; ++round) {
        ASSERT_TRUE(Eventually([&] { return board->good > round * kTotal / (2 * rounds); }));
        if (round % 2 == 1) {
            machine.SleepAndWake();
            continue;
        }
        const u32 calls = board->good + board->failed;
        machine.key(0).Pull();
        ASSERT_TRUE(Eventually([&] { return board->good + board->failed > calls + 1 || board->good == kTotal; }));
        machine.key(0).Plug();
    }
    AwaitCustomers();
    ExpectEveryoneSigns();
}

TEST_F(Bank, OthersCarryOnWhenAProcessDiesWithTheKey) {
    const sim::User user(sim::KnowsPin(kCustomerPin));
    CryptoApiSigner survivor(board->rsa[0]);
    ASSERT_TRUE(survivor.LogIn());

    const ChildProcess holder("Customer.DISABLED_HoldsTheKey");
    ASSERT_TRUE(Eventually([&] { return board->holding.load(); }));
    auto waiting = std::async(std::launch::async, [&] { return SignsWell(survivor, "queued"); });
    holder.Kill();
    EXPECT_TRUE(waiting.get());

    card().SetButton(sim::Button::None);
    const ChildProcess payer("Customer.DISABLED_WaitsForTheButton");
    ASSERT_TRUE(card().AwaitQuestion(sim::kPatience));
    const std::optional<sim::Dialog> notice = sim::Dialog::Await("1,250.00");
    payer.Kill();
    EXPECT_TRUE(notice.value().AwaitClosed());
    card().SetButton(sim::Button::Approve);
    EXPECT_TRUE(SignsWell(survivor, Transaction()));
    ExpectEveryoneSigns();
}

TEST_F(Bank, AKilledUiServerFailsOneSignatureAndFreesTheKey) {
    CryptoApiSigner signer(board->rsa[0]);
    ASSERT_TRUE(signer.LogIn());
    card().SetButton(sim::Button::None);
    {
        const sim::User user(sim::KnowsPin(kCustomerPin), [](const sim::Dialog& notice) {
            TerminateProcess(UniqueHandle(OpenProcess(PROCESS_TERMINATE, FALSE, notice.ServerProcessId())).get(), 1);
        });
        EXPECT_FALSE(signer.Sign(TextBytes(Transaction())).has_value());
    }
    EXPECT_EQ(signer.error, SLOT_E_UI_FAILED);
    EXPECT_FALSE(card().Asking());

    card().SetButton(sim::Button::Approve);
    const sim::User user(sim::KnowsPin(kCustomerPin));
    EXPECT_TRUE(SignsWell(signer, Transaction()));
    ExpectEveryoneSigns();
}

// In another process, since this one holds the key's own copy of the PIN.
TEST_F(Bank, NoInterfaceLeavesAPinInMemory) {
    card().SetUserPin(kPins[0]);
    const sim::User user({sim::EntersPin(kPins[3]), sim::ChangesPin(kPins[3], kPins[4])});
    EXPECT_TRUE(ChildProcess("Customer.DISABLED_SearchesItselfForPins").Passed());
    EXPECT_TRUE(card().IsUserPin(kPins[4]));
}

}  // namespace
