// For what happens in another thread or process and signals no event.
#pragma once

#include "common/os/system.h"
#include "tests/support/child_process.h"

template <class Condition>
bool Eventually(Condition condition, u32 patienceMs = kPatienceMs) {
    const u64 limit = KvGetTickCountMs() + patienceMs;
    while (!condition()) {
        if (KvGetTickCountMs() >= limit) return false;
        KvSleep(10);
    }
    return true;
}
