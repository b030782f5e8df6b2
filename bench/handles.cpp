// Whether what a handle costs grows with the number of handles open: SKF hashes by the thousand and by the hundred
// thousand, made, used, closed and disconnected, while a caller of another key goes on.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <kvtoken/skf.h>

#include "bench/timing.h"
#include "tests/e2e/signers.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kFew = 1000;
constexpr size_t kMany = 100000;
// Used and closed one by one, of the newest; the rest go with their device.
constexpr size_t kSample = 500;

struct Skf {
    explicit Skf(const InstalledDll& dll)
        : connect(dll.Export<decltype(&SKF_ConnectDev)>("SKF_ConnectDev")),
          disconnect(dll.Export<decltype(&SKF_DisConnectDev)>("SKF_DisConnectDev")),
          digestInit(dll.Export<decltype(&SKF_DigestInit)>("SKF_DigestInit")),
          digestUpdate(dll.Export<decltype(&SKF_DigestUpdate)>("SKF_DigestUpdate")),
          closeHandle(dll.Export<decltype(&SKF_CloseHandle)>("SKF_CloseHandle")),
          genRandom(dll.Export<decltype(&SKF_GenRandom)>("SKF_GenRandom")) {}

    DEVHANDLE Connect(const char* name) const {
        DEVHANDLE dev = nullptr;
        Require(connect(name, &dev) == SAR_OK, "SKF_ConnectDev");
        return dev;
    }

    decltype(&SKF_ConnectDev) connect;
    decltype(&SKF_DisConnectDev) disconnect;
    decltype(&SKF_DigestInit) digestInit;
    decltype(&SKF_DigestUpdate) digestUpdate;
    decltype(&SKF_CloseHandle) closeHandle;
    decltype(&SKF_GenRandom) genRandom;
};

// Seconds a handle, for each step. "other key" is the slowest call that another key's caller made meanwhile.
struct Costs {
    double make = 0;
    double use = 0;
    double close = 0;
    double disconnect = 0;
    double otherKeySlowest = 0;  // the slowest call on another key while the disconnect ran, in seconds
};

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

Costs Measure(const Skf& skf, size_t count) {
    Costs costs;
    const DEVHANDLE dev = skf.Connect("KVTOKEN00000001");
    const DEVHANDLE other = skf.Connect("KVTOKEN00000002");
    std::vector<HANDLE> hashes(count);

    auto start = Clock::now();
    for (HANDLE& hash : hashes) Require(skf.digestInit(dev, SGD_SM3, nullptr, nullptr, 0, &hash) == SAR_OK, "init");
    costs.make = Seconds(start) / static_cast<double>(count);

    const std::span newest = std::span(hashes).last(kSample);
    const BYTE data[16] = {};
    start = Clock::now();
    for (const HANDLE hash : newest) Require(skf.digestUpdate(hash, data, sizeof(data)) == SAR_OK, "update");
    costs.use = Seconds(start) / kSample;

    start = Clock::now();
    for (const HANDLE hash : newest) Require(skf.closeHandle(hash) == SAR_OK, "close");
    costs.close = Seconds(start) / kSample;

    std::atomic<bool> done = false;
    std::thread caller([&] {
        BYTE random[8];
        while (!done) {
            const auto call = Clock::now();
            Require(skf.genRandom(other, random, sizeof(random)) == SAR_OK, "a call on the other key");
            costs.otherKeySlowest = std::max(costs.otherKeySlowest, Seconds(call));
        }
    });
    start = Clock::now();
    Require(skf.disconnect(dev) == SAR_OK, "disconnect");
    costs.disconnect = Seconds(start) / static_cast<double>(count - kSample);
    done = true;
    caller.join();
    Require(skf.disconnect(other) == SAR_OK, "disconnect the other");
    return costs;
}

std::string Micro(double seconds) {
    return Figure(seconds * 1e6, 1, "us");
}

void PrintCosts(const char* name, const Costs& costs) {
    PrintRow(name, {Micro(costs.make), Micro(costs.use), Micro(costs.close), Micro(costs.disconnect),
                    Figure(costs.otherKeySlowest * 1000, 1, "ms")});
}

}  // namespace

int main() {
    PrintTitle("SKF hash handles, 1,000 and 100,000 open");
    sim::Machine machine;
    machine.AddKey({.serial = 1});
    machine.AddKey({.serial = 2});
    const InstalledDll dll;
    const Skf skf(dll);

    PrintRow("a handle", {"make", "use", "close", "disconnect", "other key"});
    const Costs few = Measure(skf, kFew);
    PrintCosts("1,000 open", few);
    const Costs many = Measure(skf, kMany);
    PrintCosts("100,000 open", many);
    PrintRow("ratio",
             {Figure(many.make / few.make, 2), Figure(many.use / few.use, 2), Figure(many.close / few.close, 2),
              Figure(many.disconnect / few.disconnect, 2), Figure(many.otherKeySlowest / few.otherKeySlowest, 2)});
}
