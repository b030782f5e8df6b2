// Lock words for short stretches of process-wide state. They need no construction, so they work while the library
// is being loaded. They are not re-entrant.
#pragma once

#include "common/guard.h"
#include "common/types.h"

bool KvCompareAndSwap(volatile u32* p, u32 expected, u32 value);

// The word is 0 when free, and holds `owner` while it is taken.
bool KvSpinLock(volatile u32* lock, u32 owner = 1);
void KvSpinUnlock(volatile u32* lock, u32 owner = 1);

class SpinGuard : NonCopyable {
public:
    explicit SpinGuard(volatile u32& word, u32 owner = 1) : word_(word), owner_(owner) { KvSpinLock(&word_, owner_); }
    ~SpinGuard() { KvSpinUnlock(&word_, owner_); }

private:
    volatile u32& word_;
    u32 owner_;
};
