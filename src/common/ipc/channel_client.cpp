#include "common/ipc/channel_client.h"

#include <algorithm>
#include <map>
#include <memory>

#include "common/ipc/channel.h"
#include "common/os/system.h"
#include "common/spin_lock.h"
#include "common/text.h"

namespace {

// Shared, so that a disconnect cannot close the objects under a thread that is waiting on them.
using ChannelPtr = std::shared_ptr<const KvChannelRecord>;

class KvChannelRegistry {
public:
    ChannelPtr FindById(KvChannelHandle id) {
        const SpinGuard guard(lock_);
        const auto entry = channels_.find(id);
        return entry == channels_.end() ? nullptr : entry->second;
    }

    ChannelPtr FindByName(const std::string& name) {
        const SpinGuard guard(lock_);
        const auto entry = Named(name);
        return entry == channels_.end() ? nullptr : entry->second;
    }

    // Threads that connect to one name at the same time end with one entry.
    KvChannelHandle Register(const ChannelPtr& channel) {
        const SpinGuard guard(lock_);
        if (const auto entry = Named(channel->name); entry != channels_.end()) return entry->first;
        channels_.emplace(++lastId_, channel);
        return lastId_;
    }

    bool Unregister(KvChannelHandle id) {
        const SpinGuard guard(lock_);
        return channels_.erase(id) != 0;
    }

private:
    using Channels = std::map<KvChannelHandle, ChannelPtr>;

    Channels::iterator Named(const std::string& name) {
        return std::ranges::find_if(channels_, [&](const auto& entry) { return entry.second->name == name; });
    }

    Channels channels_;
    KvChannelHandle lastId_ = 0;
    volatile u32 lock_ = 0;
};

KvChannelRegistry registry;

u32 AwaitHeartbeat(const KvChannelRecord& channel, u32 timeoutMs) {
    KV_TRY(KvEventReset(channel.connected.get()));
    return KvEventWait(channel.connected.get(), timeoutMs);
}

// Each round takes up to two heartbeat limits, so the limit is kept to within a second.
u32 AwaitResponse(const KvChannelRecord& channel, u32 limitMs) {
    const u64 startMs = KvGetTickCountMs();
    while (AwaitHeartbeat(channel, kChannelHeartbeatLimitMs) == 0) {
        const u32 result = KvEventWait(channel.response.get(), kChannelHeartbeatLimitMs);
        if (result != KV_E_TIMEOUT) return result;
        if (limitMs != kWaitForever && KvGetTickCountMs() - startMs >= limitMs) return KV_E_TIMEOUT;
    }
    return KV_E_CHANNEL_NOT_FOUND;
}

}  // namespace

u32 KvIpcConnect(const KvChannelDesc* desc, u32 timeoutMs, KvChannelHandle* out) {
    if (!desc || !out || desc->kind != kChannelKindUi) return KV_E_INVALID_PARAM;
    const std::string name(FieldText(desc->spec.name));
    ChannelPtr channel = registry.FindByName(name);
    if (!channel) {
        auto opened = std::make_shared<KvChannelRecord>();
        KV_TRY(opened->Open(name.c_str()));
        channel = std::move(opened);
    }
    KV_TRY(AwaitHeartbeat(*channel, timeoutMs));
    *out = registry.Register(channel);
    return 0;
}

u32 KvIpcIsAlive(KvChannelHandle h, u32* alive) {
    if (!alive) return KV_E_INVALID_PARAM;
    *alive = 0;
    const ChannelPtr channel = registry.FindById(h);
    if (!channel) return KV_E_CHANNEL_NOT_FOUND;
    KV_TRY(AwaitHeartbeat(*channel, kChannelHeartbeatLimitMs));
    *alive = 1;
    return 0;
}

u32 KvIpcTransact(KvChannelHandle h, const void* req, u32 reqLen, void* resp, u32 respLen, u32* answerLen,
                  u32 limitMs) {
    if (!req) return KV_E_INVALID_PARAM;
    const ChannelPtr channel = registry.FindById(h);
    if (!channel) return KV_E_CHANNEL_NOT_FOUND;

    const u64 startMs = KvGetTickCountMs();
    MutexGuard exchange;
    KV_TRY(exchange.Acquire(channel->communication.get(), std::min(limitMs, kChannelTurnLimitMs)));
    const u64 turnMs = KvGetTickCountMs() - startMs;
    const u32 answerLimitMs =
        limitMs == kWaitForever ? kWaitForever : static_cast<u32>(limitMs - std::min<u64>(turnMs, limitMs));
    KV_TRY(channel->Write(KV_CHANNEL_REQUEST, {static_cast<const u8*>(req), reqLen}));
    KV_TRY(KvEventReset(channel->response.get()));
    KV_TRY(KvEventSet(channel->request.get()));
    KV_TRY(AwaitResponse(*channel, answerLimitMs));

    KvChannelHeader header{};
    if (resp) KV_TRY(channel->Read({static_cast<u8*>(resp), respLen}, header));
    if (answerLen) *answerLen = header.length;
    return 0;
}

u32 KvIpcDisconnect(KvChannelHandle h) {
    return registry.Unregister(h) ? 0 : KV_E_CHANNEL_NOT_FOUND;
}
