// Callers of one key take turns by their calls: a CryptoAPI call waits in the key's queue once, as an SKF call does,
// and does not queue again for each command that it sends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "common/guard.h"
#include "sim/host/machine.h"
#include "sim/user/user.h"
#include "tests/e2e/signers.h"
#include "tests/support/transaction.h"

namespace {

const ByteSpan kMessage = TextBytes("plain data");

// A caller that takes the key again as soon as it has let it go, and keeps it a while each time: a thread that waits
// meanwhile gets the key once between two of its turns. The rival's turns during a call are thus the times that the
// call queued for the key.
class Rival {
public:
    Rival(const SlotCaller& api, SlotId slot) : api_(api), slot_(slot) {
        thread_ = std::thread([this] { TakeTurns(); });
        while (!holding_ && !stopped_) std::this_thread::yield();
    }
    ~Rival() {
        over_ = true;
        thread_.join();
    }

    [[nodiscard]] u32 Turns() const { return turns_; }
    // Whether the rival has lost the key for good.
    [[nodiscard]] bool Stopped() const { return stopped_; }

private:
    void TakeTurns() {
        for (;;) {
            if (api_.SlotLock(slot_) != 0) {
                stopped_ = true;
                return;
            }
            if (holding_.exchange(true)) ++turns_;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            api_.SlotUnlock(slot_);
            if (over_) return;
        }
    }

    const SlotCaller& api_;
    SlotId slot_;
    std::atomic<bool> holding_ = false;
    std::atomic<bool> over_ = false;
    std::atomic<bool> stopped_ = false;
    std::atomic<u32> turns_ = 0;
    std::thread thread_;
};

TEST(Turns, ACryptoApiSignatureQueuesOnceForEachOfItsCalls) {
    sim::Machine machine;
    machine.AddKey({.userPin = kCustomerPin});
    const InstalledDll dll;
    const SlotCaller api(dll.Export<SlotGetFunctionListFn>("SlotGetFunctionList"));
    const SlotId slot = api.Slots().at(0);
    CryptoApiSigner signer(OpenAccount(api, slot, 1024));
    ASSERT_TRUE(signer.LogIn());
    ASSERT_TRUE(signer.Sign(kMessage));  // what is done once for a context is done

    u32 turns = 0;
    {
        const Rival rival(api, slot);
        const std::optional<Bytes> signature = signer.Sign(kMessage);
        turns = rival.Turns();
        ASSERT_FALSE(rival.Stopped());
        ASSERT_TRUE(signature) << std::hex << signer.error;
        EXPECT_TRUE(signer.Verifies(kMessage, *signature));
    }
    // CryptCreateHash, CryptHashData, CryptSignHash and CryptDestroyHash.
    EXPECT_LE(turns, 4u);
}

// The call's turn does not last through a dialog: the person may take minutes.
TEST(Turns, TheKeyIsFreeWhileACryptoApiSignatureAsksForThePin) {
    sim::Machine machine;
    sim::Card& card = machine.AddKey({.userPin = kCustomerPin}).card();
    const InstalledDll dll;
    const SlotCaller api(dll.Export<SlotGetFunctionListFn>("SlotGetFunctionList"));
    const SlotId slot = api.Slots().at(0);
    CryptoApiSigner signer(OpenAccount(api, slot, 1024));
    ASSERT_TRUE(signer.LogIn());
    const sim::Step checksAndEnters = [&](const sim::Dialog& dialog) {
        EXPECT_TRUE(api.IsFree(slot));
        sim::EntersPin(kCustomerPin)(dialog);
    };
    const sim::User user({checksAndEnters}, [&](const sim::Dialog&) { card.Press(sim::Button::Approve); });
    const std::string order = Transaction();
    const std::optional<Bytes> signature = signer.Sign(TextBytes(order));
    ASSERT_TRUE(signature) << std::hex << signer.error;
    EXPECT_TRUE(signer.Verifies(TextBytes(order), *signature));
    EXPECT_EQ(user.Dialogs().size(), 1U);
    EXPECT_TRUE(api.IsFree(slot));  // the holds taken again after the dialog have ended with the call
}

// A call that waits for another key keeps none meanwhile: two programs that each wait for the other's key would wait
// for ever.
TEST(Turns, ACryptoApiCallThatWaitsForAnotherKeyHoldsNoKeyMeanwhile) {
    sim::Machine machine;
    machine.AddKey({.serial = 1, .userPin = kCustomerPin});
    machine.AddKey({.serial = 2, .userPin = kCustomerPin});
    const InstalledDll dll;
    const SlotCaller api(dll.Export<SlotGetFunctionListFn>("SlotGetFunctionList"));
    const std::vector<SlotId> slots = api.Slots();
    ASSERT_EQ(slots.size(), 2U);
    const SlotId first = slots[0];
    const SlotId second = slots[1];
    for (const SlotId slot : slots) ASSERT_EQ(api.VerifyPin(slot, kCustomerPin), 0U);
    api.NewContainer(first, "on-first");
    api.NewContainer(second, "on-second");
    HCRYPTPROV provider = 0;
    ASSERT_TRUE(CryptAcquireContextA(&provider, "on-second", kProviderName, PROV_RSA_FULL, 0));
    const ScopeExit release([provider] { CryptReleaseContext(provider, 0); });

    // Another caller holds the first key while the provider lists the containers, which starts with that key.
    std::promise<void> done;
    std::promise<void> holding;
    std::thread holder([&] {
        EXPECT_EQ(api.SlotLock(first), 0U);
        holding.set_value();
        done.get_future().wait();
        api.SlotUnlock(first);
    });
    holding.get_future().wait();
    auto firstName = std::async(std::launch::async, [&] {
        char name[SLOT_MAX_CNT_NAME_LEN + 1] = {};
        DWORD length = sizeof(name);
        const BOOL listed =
            CryptGetProvParam(provider, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name), &length, CRYPT_FIRST);
        return listed ? std::string(name) : std::string();
    });
    bool secondKept = false;
    for (int look = 0; look < 50 && !secondKept; ++look) {
        secondKept = !api.IsFree(second);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    done.set_value();
    holder.join();
    EXPECT_FALSE(secondKept);
    EXPECT_EQ(firstName.get(), "on-first");
}

// Asking the provider for what it is needs no key, and does not wait for one: another program may keep the key through
// its user's button press, for minutes.
TEST(Turns, AProviderParameterThatNeedsNoKeyDoesNotWaitForIt) {
    sim::Machine machine;
    machine.AddKey({.userPin = kCustomerPin});
    const InstalledDll dll;
    const SlotCaller api(dll.Export<SlotGetFunctionListFn>("SlotGetFunctionList"));
    const SlotId slot = api.Slots().at(0);
    ASSERT_EQ(api.VerifyPin(slot, kCustomerPin), 0U);
    api.NewContainer(slot, "held");
    HCRYPTPROV provider = 0;
    ASSERT_TRUE(CryptAcquireContextA(&provider, "held", kProviderName, PROV_RSA_FULL, 0));
    const ScopeExit release([provider] { CryptReleaseContext(provider, 0); });

    std::promise<void> done;
    std::promise<void> holding;
    std::thread holder([&] {
        EXPECT_EQ(api.SlotLock(slot), 0U);
        holding.set_value();
        done.get_future().wait();
        api.SlotUnlock(slot);
    });
    holding.get_future().wait();
    auto calls = std::async(std::launch::async, [&] {
        char name[64] = {};
        DWORD length = sizeof(name);
        return CryptGetProvParam(provider, PP_NAME, reinterpret_cast<BYTE*>(name), &length, 0) != FALSE;
    });
    // A generous bound, so that a call that waits for the key ends the test rather than hanging it.
    const bool returnedWhileHeld = calls.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    done.set_value();
    holder.join();
    EXPECT_TRUE(returnedWhileHeld);
    EXPECT_TRUE(calls.get());
}

}  // namespace
