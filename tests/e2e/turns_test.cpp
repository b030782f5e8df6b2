// Callers of one key take turns by their calls: a CryptoAPI call waits in the key's queue once, as an SKF call does,
// and does not queue again for each command that it sends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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

}  // namespace
