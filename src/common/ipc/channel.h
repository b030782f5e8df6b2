// The objects of a request/response channel, as both of its ends hold them.
//
// The server creates the memory. A client holds the communication mutex for a whole exchange: it writes its request,
// resets Response and sets Request; the server resets Request, writes its answer over the request and sets Response.
// Connected is the server's heartbeat, which clients reset to see it come again.
#pragma once

#include <string>

#include "common/os/shared_memory.h"
#include "common/os/sync.h"
#include "common/types.h"

// A server that has not set Connected for this long counts as dead.
inline constexpr u32 kChannelHeartbeatLimitMs = 500;
// The memory's companion mutex is held for a copy of a few KiB. Whoever holds it longer is stuck, or means harm.
inline constexpr u32 kChannelMemoryLockLimitMs = 5000;

enum KvChannelMessageType : u32 {
    KV_CHANNEL_REQUEST = 2,
    KV_CHANNEL_ANSWER = 3,
};

// The start of the channel's memory.
struct KvChannelHeader {
    u32 reserved1[2];
    u32 type;  // a KvChannelMessageType; clients do not read it
    u32 reserved2;
    u32 length;
    u32 offset;  // from the start of the header
    u32 reserved3[58];
};
static_assert(sizeof(KvChannelHeader) == 256 && offsetof(KvChannelHeader, length) == 16);

struct KvChannelRecord {
    KvShmPtr memory;
    UniqueHandle communication;
    UniqueHandle request;
    UniqueHandle response;
    std::string name;
    UniqueHandle connected;

    // The client's end, of a channel that exists. An empty name is KV_E_BAD_DATA.
    u32 Open(const char* channelName);
    // The server's end, for messages of up to `capacity` bytes.
    u32 Create(const char* channelName, u32 capacity);

    // KV_E_BAD_LENGTH when the message does not fit the memory.
    [[nodiscard]] u32 Write(KvChannelMessageType type, ByteSpan message) const;
    // Leaves `out` untouched when the message is too long for it or does not lie inside the memory.
    [[nodiscard]] u32 Read(MutableByteSpan out, KvChannelHeader& header) const;

private:
    u32 OpenSignals(const char* channelName);
};
