// The native build's in-process twin of common/os. Named objects are shared by the threads of the one process, and
// the facts about the machine are whatever a test sets here.
#pragma once

#include <atomic>

#include "common/os/system.h"

struct TwinMachine {
    std::atomic<KvOsVersionCode> version = KV_OS_10;
    std::atomic<KvLangCode> language = KV_LANG_ENGLISH;
    std::atomic<u32> processId = 1000;
    std::atomic<u64> clockAheadMs = 0;
    std::atomic<u64> lastWakeTime = 0;
    std::atomic<bool> service = false;
    std::atomic<bool> remoteSession = false;
    std::atomic<bool> consoleUser = true;
};

inline TwinMachine twinMachine;
