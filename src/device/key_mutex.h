// The mutex that gives one thread of one process a key, and what this process knows about who holds it.
#pragma once

#include <memory>

#include "common/os/sync.h"

class KeyMutex : NonCopyable {
public:
    // Does nothing when it is open already.
    u32 Open(u32 configId, u32 slot);
    // Gives up the calling thread's holds. Other threads that hold or wait keep the handle alive until they are done:
    // closed under its owner, the mutex would keep every other process from the key for as long as that thread lives.
    void Close();

    u32 Lock(u32 timeoutMs);
    void Unlock();
    // The holds of the calling thread.
    [[nodiscard]] u32 Depth();

private:
    volatile u32 guard_ = 0;
    std::shared_ptr<void> mutex_;
    std::shared_ptr<void> held_;  // the handle through which ownerThread_ took it
    u32 ownerThread_ = 0;
    u32 depth_ = 0;
};
