#include "common/spin_lock.h"

#include "common/os/system.h"

namespace {

constexpr u32 kSpinSleepMs = 10;

}  // namespace

bool KvCompareAndSwap(volatile u32* p, u32 expected, u32 value) {
    return p && __atomic_compare_exchange_n(p, &expected, value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

bool KvSpinLock(volatile u32* lock, u32 owner) {
    if (!lock) return false;
    while (!KvCompareAndSwap(lock, 0, owner)) KvSleep(kSpinSleepMs);
    return true;
}

void KvSpinUnlock(volatile u32* lock, u32 owner) {
    KvCompareAndSwap(lock, owner, 0);
}
