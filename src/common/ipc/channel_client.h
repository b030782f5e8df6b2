// The client's end of the channels to the UI server. Any thread may use any channel.
//
// An unknown handle, and a server whose heartbeat stops, are KV_E_CHANNEL_NOT_FOUND.
#pragma once

#include "common/types.h"

// Never 0, and never given out twice.
using KvChannelHandle = u32;

inline constexpr u32 kChannelKindUi = 1;

struct KvChannelSpec {
    char name[260];
    u32 capacity;  // the largest message
};

struct KvChannelDesc {
    u32 kind;
    KvChannelSpec spec;
};

// Opens a channel that a server has created, and waits for its heartbeat. A name that is open already gives the
// handle that it has.
u32 KvIpcConnect(const KvChannelDesc* desc, u32 timeoutMs, KvChannelHandle* out);

// Waits for the next heartbeat; KV_E_TIMEOUT when none comes.
u32 KvIpcIsAlive(KvChannelHandle h, u32* alive);

// Sends a request and waits for the answer as long as the server lives. `resp` may be the request's buffer, or NULL;
// `answerLen` is optional. After a failure the channel is still connected.
u32 KvIpcTransact(KvChannelHandle h, const void* req, u32 reqLen, void* resp, u32 respLen, u32* answerLen = nullptr);

// An exchange that another thread has begun runs to its end.
u32 KvIpcDisconnect(KvChannelHandle h);
