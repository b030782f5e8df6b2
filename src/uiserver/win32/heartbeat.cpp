/*
 * A detached loop signals the registered events under a lock, at a resting pace or, after a
 * request or a registration, in a burst of short waits.
 */
#include "uiserver/win32/heartbeat.h"

#include "common/ipc/channel.h"
#include "uiserver/win32/thread.h"

namespace {

constexpr u32 kRestingBeatMs = kChannelHeartbeatLimitMs / 5;
constexpr u32 kFastBeatMs = 10;
constexpr u32 kFastBeats = 20;

}  // namespace

bool Heartbeat::Start() {
    wake_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    return wake_ && lock_.Exists() && RunDetached([this] { Run(); });
}

void Heartbeat::Quicken() {
    // A nonzero old count means that the loop is already in short waits; only the step from zero
    // must cut a resting wait short.
    if (fastBeatsLeft_.exchange(kFastBeats) == 0) KvEventSet(wake_.get());
}

void Heartbeat::Add(KvHandle connected) {
    const auto hold = lock_.Hold();
    events_.insert(connected);
    Quicken();
}

void Heartbeat::Remove(KvHandle connected) {
    const auto hold = lock_.Hold();
    events_.erase(connected);
}

void Heartbeat::Run() {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
    while (true) {
        const bool fast = fastBeatsLeft_ != 0;
        // Quicken only stores 20 and no other thread decrements, so this cannot pass below zero.
        if (fast) --fastBeatsLeft_;
        KvEventWait(wake_.get(), fast ? kFastBeatMs : kRestingBeatMs);
        const auto hold = lock_.Hold();
        for (KvHandle connected : events_) KvEventSet(connected);
    }
}
