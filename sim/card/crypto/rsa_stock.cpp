#include "sim/card/crypto/rsa_stock.h"

#include <mutex>
#include <set>

#include "sim/card/wire.h"

namespace sim::chip {
namespace {

// Each two primes in a row are one pair.
constexpr const char* kPrimes1024[] = {
#include "primes_1024.inc"
};
constexpr const char* kPrimes2048[] = {
#include "primes_2048.inc"
};
constexpr const char* kPrimes4096[] = {
#include "primes_4096.inc"
};
constexpr size_t kReservedPrimes = 4;

std::span<const char* const> Primes(size_t size) {
    if (size == 1024 / 8) return std::span(kPrimes1024).subspan(kReservedPrimes);
    if (size == 2048 / 8) return kPrimes2048;
    return kPrimes4096;
}

struct Ledger {
    std::mutex mutex;
    std::set<const char*> lent;  // pairs, by their first prime
    // Pairs go out in turn, from a random start, so that successive cards and runs differ too.
    size_t turn = Reader(RandomBytes(2)).U16();
};

Ledger& TheLedger() {
    static auto* const ledger = new Ledger;  // never destroyed: a static card may outlive any static of ours
    return *ledger;
}

}  // namespace

RsaStock::~RsaStock() {
    if (drawn_.empty()) return;
    Ledger& ledger = TheLedger();
    const std::lock_guard lock(ledger.mutex);
    for (const char* pair : drawn_) ledger.lent.erase(pair);
}

RsaKey RsaStock::Draw(size_t size) {
    const auto primes = Primes(size);
    const size_t pairs = primes.size() / 2;
    Ledger& ledger = TheLedger();
    std::unique_lock lock(ledger.mutex);
    for (size_t tried = 0; tried < pairs; ++tried) {
        const size_t first = ledger.turn++ % pairs * 2;
        if (!ledger.lent.insert(primes[first]).second) continue;
        drawn_.push_back(primes[first]);
        return RsaKey::FromPrimes(primes[first], primes[first + 1]);
    }
    lock.unlock();
    return RsaKey::Generate(size);
}

RsaKey DeviceRsaKey() {
    return RsaKey::FromPrimes(kPrimes1024[0], kPrimes1024[1]);
}

RsaKey ForeignRootRsaKey() {
    return RsaKey::FromPrimes(kPrimes1024[2], kPrimes1024[3]);
}

}  // namespace sim::chip
