// A re-entrant lock between the threads of one process.
#pragma once

#include "common/guard.h"
#include "common/os/sync.h"

class KvMutexLock : NonCopyable {
public:
    KvMutexLock() { KvMutexCreate(nullptr, Out(mutex_)); }

    // False when the mutex could not be made: whatever it guards must then not be used.
    [[nodiscard]] bool Exists() const { return mutex_ != nullptr; }
    bool Lock() { return KvHandleWait(mutex_.get(), kWaitForever) == 0; }
    bool Unlock() { return KvMutexRelease(mutex_.get()) == 0; }

    // Holds the lock until the result leaves its scope.
    [[nodiscard]] auto Hold() {
        Lock();
        return ScopeExit([this] { Unlock(); });
    }

private:
    UniqueHandle mutex_;
};
