// Whether callers of the two doors take turns at one key: CryptoAPI signatures alone, and beside four SKF threads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "bench/timing.h"
#include "tests/e2e/signers.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRound = std::chrono::seconds(3);
constexpr size_t kSkfThreads = 4;
const ByteSpan kMessage = TextBytes("plain data");

struct Tally {
    int signatures = 0;
    double slowestMs = 0;
};

// Signs until the round is over; each signature's time counts.
Tally SignFor(Signer& signer, const std::atomic<bool>& over) {
    Tally tally;
    // Looked at only between signatures, so one that has begun when the round ends is finished and
    // counted.
    while (!over) {
        const auto start = Clock::now();
        Require(signer.Sign(kMessage).has_value(), "a signature");
        const std::chrono::duration<double, std::milli> took = Clock::now() - start;
        tally.slowestMs = std::max(tally.slowestMs, took.count());
        ++tally.signatures;
    }
    return tally;
}

void PrintTally(const char* name, const Tally& tally) {
    PrintRow(name, {std::to_string(tally.signatures), Figure(tally.slowestMs, 0, "ms")});
}

}  // namespace

int main() {
    PrintTitle("Turns at one key, in rounds of three seconds");
    sim::Machine machine;
    machine.AddKey({.userPin = kCustomerPin});
    const InstalledDll dll;
    const SlotCaller api(dll.Export<SlotGetFunctionListFn>("SlotGetFunctionList"));
    // Both accounts are opened on this slot, so the two doors compete for the same key.
    const SlotId slot = api.Slots().at(0);
    const Account rsa = OpenAccount(api, slot, 1024);
    const Account sm2 = OpenAccount(api, slot, 256);

    CryptoApiSigner cryptoApi(rsa);
    Require(cryptoApi.LogIn(), "the CryptoAPI login");
    std::vector<std::unique_ptr<SkfSigner>> skf;
    for (size_t i = 0; i < kSkfThreads; ++i) {
        // One signer for each thread, so that the threads share the DLL and the account but no
        // signer. The logins happen here, outside the timed rounds.
        skf.push_back(std::make_unique<SkfSigner>(dll, sm2));
        Require(skf.back()->LogIn(), "an SKF login");
    }

    PrintRow("", {"signatures", "slowest"});
    std::atomic<bool> over = false;
    // A thread of its own ends the round, because the main thread is busy signing.
    std::thread timer([&] {
        std::this_thread::sleep_for(kRound);
        over = true;
    });
    PrintTally("CryptoAPI alone", SignFor(cryptoApi, over));
    // A std::thread must be joined before another is assigned to it, or the program terminates.
    timer.join();

    // Must come before the new threads start: they would otherwise find the round over and return
    // empty tallies.
    over = false;
    // Sized in advance, so each thread writes to its own element, without a lock and without the
    // vector moving. The tallies are read only after the joins.
    std::vector<Tally> skfTallies(kSkfThreads);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < kSkfThreads; ++i) {
        // `i` is captured by value, as the loop changes it while the threads run.
        threads.emplace_back([&, i] { skfTallies[i] = SignFor(*skf[i], over); });
    }
    timer = std::thread([&] {
        std::this_thread::sleep_for(kRound);
        over = true;
    });
    PrintTally("CryptoAPI beside 4 SKF threads", SignFor(cryptoApi, over));
    timer.join();
    for (std::thread& thread : threads) thread.join();
    for (const Tally& tally : skfTallies) PrintTally("  an SKF thread", tally);
}
