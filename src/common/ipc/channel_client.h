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

// How long an exchange waits at most for its turn, while another thread or process has the channel: on one channel the
// other exchanges are the server's quick answers, or a dialog of the same thread.
inline constexpr u32 kChannelTurnLimitMs = 5000;

// Sends a request and waits for the answer, as long as the server lives but no longer than `limitMs` in all
// (kWaitForever: an answer that waits for the user); its turn on the channel is never waited for longer than
// kChannelTurnLimitMs. Either time-out is KV_E_TIMEOUT. `resp` may be the request's buffer, or NULL; `answerLen` is
// optional. After a failure the channel is still connected; a late answer may then still come, so a channel whose
// exchange timed out is better disconnected.
u32 KvIpcTransact(KvChannelHandle h, const void* req, u32 reqLen, void* resp, u32 respLen, u32* answerLen = nullptr,
                  u32 limitMs = kWaitForever);

// An exchange that another thread has begun runs to its end.
u32 KvIpcDisconnect(KvChannelHandle h);
