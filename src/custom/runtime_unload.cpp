// The C++ runtime that is linked into the DLL expects to live as long as the process. Left alone it loses a
// thread-local slot, of which a process has about a thousand, and 19 KiB of heap each time the DLL is unloaded.
#include <pthread.h>

#include "common/os/win32.h"

// NOLINTBEGIN(bugprone-reserved-identifier, readability-identifier-naming): the runtime and the linker fix these names

namespace __gnu_cxx {
// Frees the reserve from which exceptions are thrown when memory has run out.
void __freeres();
}  // namespace __gnu_cxx

// The linker puts this in the place of pthread_once, which the unwinder calls at every load, and which takes the slot.
extern "C" int __wrap_pthread_once(pthread_once_t* once, void (*initialise)()) {
    enum : LONG { kNotRun = PTHREAD_ONCE_INIT, kDone, kRunning };
    if (InterlockedCompareExchange(once, kRunning, kNotRun) == kNotRun) {
        initialise();
        InterlockedExchange(once, kDone);
    }
    while (InterlockedCompareExchange(once, kDone, kDone) != kDone) Sleep(1);
    return 0;
}

// NOLINTEND(bugprone-reserved-identifier, readability-identifier-naming)

namespace {

struct RuntimeCleanup {
    ~RuntimeCleanup() { __gnu_cxx::__freeres(); }
};
[[gnu::init_priority(101)]] const RuntimeCleanup kCleanupAtUnload;

}  // namespace
