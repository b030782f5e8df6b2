// Sets the Connected event of every channel that the server serves. It has a thread to itself, which no dialog and no
// caller can hold up.
#pragma once

#include <atomic>
#include <set>

#include "common/ipc/mutex_lock.h"

class Heartbeat : NonCopyable {
public:
    // The thread runs until the process ends, and the object must live as long.
    [[nodiscard]] bool Start();

    // Beats `connected` until the result leaves its scope.
    [[nodiscard]] auto Serve(KvHandle connected) {
        Add(connected);
        return ScopeExit([this, connected] { Remove(connected); });
    }

    // A client waits for a beat in every exchange, so the heart beats fast for a while after each request.
    void Quicken();

private:
    void Add(KvHandle connected);
    void Remove(KvHandle connected);
    void Run();

    KvMutexLock lock_;
    std::set<KvHandle> events_;
    UniqueHandle wake_;
    std::atomic<u32> fastBeatsLeft_ = 0;
};
