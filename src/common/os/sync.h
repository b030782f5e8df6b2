// Mutexes and manual-reset events, within a process or, by name, between all processes of the system.
//
// Every mutex is re-entrant for the thread that owns it. Named objects are open to everyone, low-integrity processes
// included. Failures of the system come back as its own error values.
#pragma once

#include "common/guard.h"
#include "common/types.h"

// A Windows HANDLE.
using KvHandle = void*;

// Where a name lives. Local is the system's private namespace, or "Global" before Vista.
enum class KvScope { Local, Global };

// A NULL or empty name makes an unnamed object.
u32 KvMutexCreateNamed(KvScope scope, const char* name, bool* createdNew, KvHandle* out);
u32 KvMutexCreate(const char* name, KvHandle* out);
// KV_E_MUTEX_NOT_FOUND whatever the system's reason.
u32 KvMutexOpenNamed(KvScope scope, const char* name, KvHandle* out);
u32 KvMutexRelease(KvHandle mutex);

// 0, KV_E_TIMEOUT or KV_E_WAIT_FAILED. A mutex whose owner died counts as acquired.
u32 KvHandleWait(KvHandle h, u32 ms);
u32 KvHandleClose(KvHandle h);

u32 KvEventCreate(KvScope scope, const char* name, bool* createdNew, KvHandle* out);
u32 KvEventWait(KvHandle event, u32 ms);
u32 KvEventSet(KvHandle event);
u32 KvEventReset(KvHandle event);
u32 KvEventClose(KvHandle event);

using UniqueHandle = Owned<void, KvHandleClose>;

// Holds a mutex from a successful Acquire to the end of the scope.
class MutexGuard : NonCopyable {
public:
    ~MutexGuard() { Release(); }

    [[nodiscard]] u32 Acquire(KvHandle mutex, u32 ms = kWaitForever) {
        Release();
        KV_TRY(KvHandleWait(mutex, ms));
        held_ = mutex;
        return 0;
    }
    void Release() {
        if (held_) KvMutexRelease(std::exchange(held_, nullptr));
    }

private:
    KvHandle held_ = nullptr;
};
