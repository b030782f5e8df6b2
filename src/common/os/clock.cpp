#include "common/os/system.h"
#include "common/os/win32.h"
#include "common/spin_lock.h"

namespace {

enum TickSourceState : u32 { kUnresolved, kResolving, kResolved };

volatile u32 tickSourceState = kUnresolved;
GetTickCount64Fn tickSource = nullptr;

ULONGLONG WINAPI TickCountOnAnySystem() {
    return KvGetTickCountMs();
}

}  // namespace

GetTickCount64Fn KvResolveGetTickCount64() {
    while (!KvCompareAndSwap(&tickSourceState, kResolved, kResolved)) {
        if (!KvCompareAndSwap(&tickSourceState, kUnresolved, kResolving)) continue;
        tickSource = FindRoutine<GetTickCount64Fn>(L"Kernel32.dll", "GetTickCount64");
        KvCompareAndSwap(&tickSourceState, kResolving, kResolved);
    }
    return tickSource;
}

void KvForgetGetTickCount64() {
    KvCompareAndSwap(&tickSourceState, kResolved, kUnresolved);
}

u64 KvGetTickCountMs() {
    constexpr i64 kMsPerSecond = 1000;
    if (const GetTickCount64Fn source = KvResolveGetTickCount64()) return source();

    LARGE_INTEGER frequency{};
    LARGE_INTEGER counter{};
    QueryPerformanceFrequency(&frequency);
    if (frequency.QuadPart == 0 || !QueryPerformanceCounter(&counter)) return GetTickCount();
    // Whole seconds apart from the rest, so that a long uptime does not overflow.
    const i64 seconds = counter.QuadPart / frequency.QuadPart;
    const i64 rest = counter.QuadPart % frequency.QuadPart;
    return static_cast<u64>(seconds * kMsPerSecond + rest * kMsPerSecond / frequency.QuadPart);
}

u32 KvSleep(u32 ms) {
    Sleep(ms);
    return 0;
}

// The C++ runtime's thread library imports GetTickCount64, which would keep the program from loading on Windows XP.
// The linker takes this for that import.
extern const GetTickCount64Fn kTickCountImport asm("__imp__GetTickCount64@0");
const GetTickCount64Fn kTickCountImport = TickCountOnAnySystem;
