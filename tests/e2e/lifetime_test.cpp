// The DLL comes and goes in a process that lives on, and processes end while they use it.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "tests/e2e/crypto_api.h"
#include "tests/e2e/installation.h"
#include "tests/support/child_process.h"
#include "tests/support/transaction.h"

namespace {

constexpr char kContainer[] = "lasting";

struct Usage {
    i64 handles = 0;
    i64 tlsSlot = 0;  // the first free one
    i64 heapBytes = 0;
    i64 mappedBytes = 0;
};

Usage MeasureUsage() {
    constexpr uintptr_t kHandleStep = 4, kHighestHandle = 0x1000;
    Usage usage;
    for (uintptr_t handle = kHandleStep; handle < kHighestHandle; handle += kHandleStep) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(handle), &flags)) ++usage.handles;
    }
    const DWORD slot = TlsAlloc();
    TlsFree(slot);
    usage.tlsSlot = slot;

    std::array<HANDLE, 64> heaps{};
    for (const HANDLE heap : std::span(heaps).first(GetProcessHeaps(Size32(heaps), heaps.data()))) {
        for (PROCESS_HEAP_ENTRY entry{}; HeapWalk(heap, &entry);) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) usage.heapBytes += entry.cbData;
        }
    }
    MEMORY_BASIC_INFORMATION region{};
    for (const u8* at = nullptr; VirtualQuery(at, &region, sizeof(region)); at += region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type != MEM_PRIVATE) usage.mappedBytes += region.RegionSize;
    }
    return usage;
}

void SignOnce(bool transaction) {
    const Provider provider(kContainer, 0);
    provider.LogIn();
    const HCRYPTHASH hash = provider.Hash(CALG_SHA_256, TextBytes(transaction ? Transaction() : "plain"));
    EXPECT_EQ(Sign(hash).size(), 128U);
    CryptDestroyHash(hash);
}

// CryptoAPI loads the DLL with the first context, and unloads it with the last.
TEST(Host, DISABLED_LoadsAndUnloads) {
    constexpr int kWarmUp = 10, kLoads = 200, kDialogEvery = 40;
    Usage before;
    for (int load = 0; load < kWarmUp + kLoads; ++load) {
        if (load == kWarmUp) before = MeasureUsage();
        SignOnce(load % kDialogEvery == 0);
        ASSERT_FALSE(GetModuleHandleA("kvtoken.dll"));
    }
    const Usage after = MeasureUsage();
    EXPECT_LE(after.handles, before.handles);
    EXPECT_LE(after.tlsSlot, before.tlsSlot);
    EXPECT_LE(after.mappedBytes, before.mappedBytes);
    EXPECT_GT(before.heapBytes, 0);
    // The C++ runtime never frees the mutex of its unwinder. Beside that, not the smallest block is lost for each load.
    constexpr int kUnwinderMutexSize = 20, kSmallestBlock = 8;
    EXPECT_LT(after.heapBytes - before.heapBytes, kLoads * (kUnwinderMutexSize + kSmallestBlock));
}

TEST(Host, DISABLED_EndsWhileItsThreadsWork) {
    const Provider provider(kContainer, 0);
    static std::atomic<int> calls;
    for (int thread = 0; thread < 3; ++thread) {
        std::thread([&provider] {
            for (;; ++calls) Encrypt(provider.Generate(CALG_AES_128), TextBytes("data"));
        }).detach();
    }
    while (calls < 10) Sleep(1);
    ExitProcess(0);
}

TEST(Host, DISABLED_EndsDuringThePinDialog) {
    const Provider provider(kContainer, 0);
    std::thread([&provider] { Sign(provider.Hash(CALG_SHA_256, TextBytes("plain"))); }).detach();
    ExitProcess(sim::Dialog::Await() ? 0 : 1);
}

// This process holds the key, so that the simulator's handles and memory are not the host's.
class Lifetime : public testing::TestWithParam<u16> {
protected:
    Lifetime() {
        machine.AddKey({.cosVersion = GetParam(), .userPin = kUserPin});
        const Provider provider(kContainer, CRYPT_NEWKEYSET);
        provider.LogIn();  // the key makes a pair only then
        provider.Generate(AT_SIGNATURE);
    }

    sim::Machine machine;
};
INSTANTIATE_TEST_SUITE_P(Cos, Lifetime, testing::Values(0x0202, 0x0205));

TEST_P(Lifetime, TwoHundredLoadsLeaveNothingBehind) {
    if (GetParam() == 0x0202 && !std::getenv("KV_FULL_LOAD")) {
        GTEST_SKIP() << "each load makes an RSA key for this card's channel; KV_FULL_LOAD=1 runs it";
    }
    const sim::User user(sim::KnowsPin(kUserPin));
    EXPECT_TRUE(ChildProcess("Host.DISABLED_LoadsAndUnloads").Passed(3 * kPatienceMs));
}

TEST_P(Lifetime, AProcessMayEndWithContextsOpen) {
    for (int round = 0; round < 3; ++round) EXPECT_TRUE(ChildProcess("Host.DISABLED_EndsWhileItsThreadsWork").Passed());
    EXPECT_TRUE(ChildProcess("Host.DISABLED_EndsDuringThePinDialog").Passed());
    for (const sim::Dialog& orphan : sim::Dialog::All()) EXPECT_TRUE(orphan.AwaitClosed());
    const sim::User user(sim::KnowsPin(kUserPin));
    SignOnce(true);
}

}  // namespace
