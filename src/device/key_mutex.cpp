#include "device/key_mutex.h"

#include "common/os/system.h"
#include "common/spin_lock.h"
#include "common/text.h"

u32 KeyMutex::Open(u32 configId, u32 slot) {
    const SpinGuard guard(guard_);
    if (mutex_) return 0;
    char name[32];
    KvSnPrintfA(name, sizeof(name), "KvDevMutex_%08X_%02u", configId, slot - 1);
    UniqueHandle mutex;
    KV_TRY(KvMutexCreate(name, Out(mutex)));
    mutex_ = std::move(mutex);
    return 0;
}

void KeyMutex::Close() {
    while (Depth() != 0) Unlock();
    const SpinGuard guard(guard_);
    mutex_.reset();
}

u32 KeyMutex::Lock(u32 timeoutMs) {
    std::shared_ptr<void> mutex;
    {
        const SpinGuard guard(guard_);
        mutex = mutex_;
    }
    if (!mutex) return DEV_E_DEVICE_ABSENT;
    KV_TRY(KvHandleWait(mutex.get(), timeoutMs));

    const u32 thread = KvGetCurrentThreadId();
    const SpinGuard guard(guard_);
    // Holds of another thread are left only if it died with them.
    depth_ = ownerThread_ == thread ? depth_ + 1 : 1;
    ownerThread_ = thread;
    held_ = std::move(mutex);
    return 0;
}

void KeyMutex::Unlock() {
    std::shared_ptr<void> mutex;
    {
        const SpinGuard guard(guard_);
        if (depth_ == 0 || ownerThread_ != KvGetCurrentThreadId()) return;
        mutex = --depth_ == 0 ? std::move(held_) : held_;
    }
    // Outside the guard, which the next owner wants at once.
    KvMutexRelease(mutex.get());
}

u32 KeyMutex::Depth() {
    const SpinGuard guard(guard_);
    return ownerThread_ == KvGetCurrentThreadId() ? depth_ : 0;
}
