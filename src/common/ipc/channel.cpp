#include "common/ipc/channel.h"

#include "common/byte_cursor.h"

namespace {

u32 OpenEvent(const std::string& name, UniqueHandle& event) {
    bool createdNew = false;
    return KvEventCreate(KvScope::Local, name.c_str(), &createdNew, Out(event));
}

}  // namespace

u32 KvChannelRecord::Open(const char* channelName) {
    if (*channelName == '\0') return KV_E_BAD_DATA;
    KV_TRY(KvShmOpen(KvScope::Local, channelName, Out(memory)));
    return OpenSignals(channelName);
}

u32 KvChannelRecord::Create(const char* channelName, u32 capacity) {
    KV_TRY(KvShmCreateOrOpenLocal(channelName, sizeof(KvChannelHeader) + capacity, Out(memory)));
    return OpenSignals(channelName);
}

u32 KvChannelRecord::OpenSignals(const char* channelName) {
    name = channelName;
    bool createdNew = false;
    KV_TRY(
        KvMutexCreateNamed(KvScope::Local, (name + "_Mutex_Communication").c_str(), &createdNew, Out(communication)));
    KV_TRY(OpenEvent(name + "_Event_Request", request));
    KV_TRY(OpenEvent(name + "_Event_Response", response));
    return OpenEvent(name + "_Event_Connected", connected);
}

u32 KvChannelRecord::Write(KvChannelMessageType type, ByteSpan message) const {
    u32 size = 0;
    KV_TRY(KvShmGetSize(memory.get(), &size));
    if (!RangeFits(sizeof(KvChannelHeader), message.size(), size)) return KV_E_BAD_LENGTH;

    KV_TRY(KvShmLockTimeout(memory.get(), kChannelMemoryLockLimitMs));
    const ScopeExit unlock([this] { KvShmUnlock(memory.get()); });
    const KvChannelHeader header{.type = type, .length = Size32(message), .offset = sizeof(KvChannelHeader)};
    KV_TRY(KvShmWrite(memory.get(), 0, &header, sizeof(header)));
    return message.empty() ? 0 : KvShmWrite(memory.get(), header.offset, message.data(), header.length);
}

u32 KvChannelRecord::Read(MutableByteSpan out, KvChannelHeader& header) const {
    KV_TRY(KvShmLockTimeout(memory.get(), kChannelMemoryLockLimitMs));
    const ScopeExit unlock([this] { KvShmUnlock(memory.get()); });
    KV_TRY(KvShmRead(memory.get(), 0, &header, sizeof(header)));
    if (header.length > out.size()) return KV_E_BUFFER_TOO_SMALL;
    return header.length == 0 ? 0 : KvShmRead(memory.get(), header.offset, out.data(), header.length);
}
