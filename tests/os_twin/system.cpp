/*
 * Answers questions about the machine from twinMachine, which tests set, instead of asking the
 * system. KvSleep returns without waiting but moves clockAheadMs on, and KvGetTickCountMs adds
 * that to the real clock, so a timeout measured in ticks still runs out.
 */
#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>

#include "tests/os_twin/twin.h"

KvOsVersionCode KvGetOsVersionCode() {
    return twinMachine.version;
}

u32 KvGetSystemLangCode(u32* out) {
    if (!out) return KV_E_INVALID_PARAM;
    *out = twinMachine.language;
    return 0;
}

u64 KvGetTickCountMs() {
    const auto uptime = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::milliseconds>(uptime).count()) +
           twinMachine.clockAheadMs;
}

// The clock jumps instead, so that no test waits for a retry.
u32 KvSleep(u32 ms) {
    twinMachine.clockAheadMs += ms;
    std::this_thread::yield();
    return 0;
}

u32 KvGetLastWakeTime(u64* out) {
    *out = twinMachine.lastWakeTime;
    return 0;
}

u32 KvGetCurrentProcessId() {
    return twinMachine.processId;
}

u32 KvGetCurrentThreadId() {
    static std::atomic<u32> lastId = 0;
    // Each thread gets its number at its first call, starting from 1, so 0 can stand for a mutex
    // without an owner.
    thread_local const u32 id = ++lastId;
    return id;
}

const char* KvGetProcessUserName() {
    return twinMachine.service ? "SYSTEM" : "customer";
}

KvServiceContext KvIsServiceContext(const char* /*userName*/) {
    return twinMachine.service ? KV_SERVICE : KV_NOT_A_SERVICE;
}

bool KvIsRemoteSession() {
    return twinMachine.remoteSession && !twinMachine.service;
}

bool KvIsConsoleUser() {
    return twinMachine.consoleUser;
}

bool KvWideToAnsi(const char16_t* text, char* out, u32 outSize) {
    const std::u16string_view wide(text);
    // Each unit becomes one char, '?' outside ASCII, and the terminator needs one more: four units
    // need an outSize of 5.
    if (wide.size() >= outSize) return false;
    *std::ranges::transform(wide, out, [](char16_t c) { return c < 0x80 ? static_cast<char>(c) : '?'; }).out = '\0';
    return true;
}

u32 KvLibInitPlatform() {
    return 0;
}

u32 KvLibFinalPlatform() {
    return 0;
}
