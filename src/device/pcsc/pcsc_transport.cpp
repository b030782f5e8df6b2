#include "device/pcsc/pcsc_transport.h"

#include <atomic>

#include "common/os/system.h"
#include "common/secret.h"
#include "common/text.h"
#include "device/busy_wait.h"
#include "device/pcsc/pcsc_system.h"
#include "device/pcsc/reader_id.h"

namespace {

constexpr size_t kMaxReaderListSize = size_t{1} << 20;
constexpr u32 kReplugPauseMs = 200;
constexpr u32 kResultBusy = CardStatus(0x9060);

class ServiceContext : NonCopyable {
public:
    ~ServiceContext() { Release(); }

    // In place of the one that it has.
    u32 Establish() {
        Release();
        return pcscSystem.EstablishContext(&context_);
    }
    [[nodiscard]] PcscContext Get() const { return context_; }

private:
    void Release() {
        if (context_ != 0) pcscSystem.ReleaseContext(std::exchange(context_, 0));
    }

    PcscContext context_ = 0;
};

struct PcscHandle : TransportHandle {
    explicit PcscHandle(const char* name) : reader(name) {}
    ~PcscHandle() override { Disconnect(); }

    u32 Connect() {
        PcscCard connected = 0;
        KV_TRY(pcscSystem.Connect(context.Get(), reader.c_str(), &connected));
        card = connected;
        return 0;
    }
    void Disconnect() {
        if (const PcscCard connected = card.exchange(0)) pcscSystem.Disconnect(connected);
    }

    std::string reader;
    ServiceContext context;
    std::atomic<PcscCard> card = 0;  // a presence test reads it while an exchange may replace it
};

bool IsOneOf(u32 result, std::initializer_list<u32> results) {
    return std::ranges::find(results, result) != results.end();
}

// Both Init and Final.
u32 PcscForgetReaders() {
    PcscClearReaderCache();
    return 0;
}

u32 ListReaders(ServiceContext& context, std::vector<char>& names) {
    u32 size = 0;
    u32 result = pcscSystem.ListReaders(context.Get(), {}, &size);
    // The service stops with its last reader, and takes its contexts along.
    if (result == kPcscServiceStopped) {
        KV_TRY(context.Establish());
        result = pcscSystem.ListReaders(context.Get(), {}, &size);
    }
    KV_TRY(result);

    // Readers can arrive between the two calls.
    result = kPcscBufferTooSmall;
    for (size_t room = std::max(size, 1u); result == kPcscBufferTooSmall && room <= kMaxReaderListSize; room *= 2) {
        names.assign(room, '\0');
        result = pcscSystem.ListReaders(context.Get(), names, &size);
    }
    return result;
}

u32 PcscEnumerate(DeviceFoundFn onFound) {
    ServiceContext context;
    KV_TRY(context.Establish());
    std::vector<char> names;
    if (const u32 result = ListReaders(context, names); result != 0) return result == kPcscNoReaders ? 0 : result;

    for (size_t at = 0; at < names.size() && names[at] != '\0';) {
        const std::string reader(FieldText(std::span(names).subspan(at)));
        if (const auto id = PcscReaderToId(reader, context.Get())) onFound({reader, {}, *id, DEV_TRANSPORT_PCSC});
        at += reader.size() + 1;
    }
    return 0;
}

u32 PcscOpen(const char* reader, DeviceClass /*deviceClass*/, TransportHandle** out) {
    return CatchNoMemory(DEV_E_NO_MEMORY, [&] {
        auto handle = std::make_unique<PcscHandle>(reader);
        KV_TRY(handle->context.Establish());
        KV_TRY(handle->Connect());
        *out = handle.release();
        return 0u;
    });
}

u32 PcscPresence(TransportHandle& handle) {
    const PcscCard card = static_cast<PcscHandle&>(handle).card;
    return card != 0 && IsOneOf(pcscSystem.QueryAtrSize(card), {0, kPcscResetCard}) ? 0 : DEV_E_INVALID_PARAM;
}

u32 ConnectAnew(PcscHandle& handle) {
    handle.Disconnect();
    KV_TRY(handle.context.Establish());
    const u32 result = handle.Connect();
    // A reader that has just been plugged in takes a moment to show its card.
    if (!IsOneOf(result, {kPcscUnknownReader, kPcscReaderUnavailable, kPcscRemovedCard})) return result;
    KvSleep(kReplugPauseMs);
    return handle.Connect();
}

u32 PcscBeginTransaction(PcscHandle& handle) {
    const u32 result = pcscSystem.BeginTransaction(handle.card);
    if (result == kPcscResetCard) {
        KV_TRY(pcscSystem.Reconnect(handle.card));
    } else if (IsOneOf(result, {kErrorNullContextHandle, kPcscInvalidValue, kPcscServiceStopped, kPcscRemovedCard})) {
        KV_TRY(ConnectAnew(handle));
    } else {
        // An unavailable reader is tried without a transaction.
        return result == kPcscReaderUnavailable ? 0 : result;
    }
    return pcscSystem.BeginTransaction(handle.card);
}

u32 GetProtocol(PcscCard card, u32* protocol) {
    const u32 result = pcscSystem.GetProtocol(card, protocol);
    if (!IsOneOf(result, {kPcscInvalidValue, kPcscResetCard, kPcscRemovedCard})) return result;
    KV_TRY(pcscSystem.Reconnect(card));
    return pcscSystem.GetProtocol(card, protocol);
}

u32 PcscExchange(PcscCard card, ByteSpan command, ByteWriter& answer) {
    u32 protocol = 0;
    KV_TRY(GetProtocol(card, &protocol));

    SecretArray<kDevMaxAnswer> buffer;
    u32 size = 0;
    if (command.empty()) {
        KV_TRY(pcscSystem.WarmReset(card, buffer, &size));
        return size <= buffer.size() ? DevAppendData(answer, std::span(buffer).first(size)) : DEV_E_BAD_FRAME;
    }

    // A busy key says so in its status word, and is asked again with GET RESPONSE.
    static constexpr auto kGetResponse = MakeGetResponse();
    const BusyWait wait(command);
    const ByteWriter before = answer;
    for (ByteSpan next = wait.IsPoll() ? kGetResponse : command;; next = kGetResponse) {
        KV_TRY(pcscSystem.Transmit(card, protocol, next, buffer, &size));
        const u32 result = DevAppendResponse(answer, ByteReader(buffer).Take(size));
        if (result != kResultBusy) return result;
        answer = before;
        KV_TRY(wait.Pause(0));
    }
}

u32 PcscTransmit(TransportHandle& transportHandle, TransportMode mode, ByteSpan command, ByteWriter& answer) {
    auto& handle = static_cast<PcscHandle&>(transportHandle);
    if (mode != TransportMode::Plain || handle.card == 0) return DEV_E_INVALID_PARAM;
    KV_TRY(PcscBeginTransaction(handle));
    const ScopeExit endTransaction([&] { pcscSystem.EndTransaction(handle.card); });
    return PcscExchange(handle.card, command, answer);
}

u32 PcscReset(TransportHandle& handle, ByteWriter& answer) {
    return PcscTransmit(handle, TransportMode::Plain, {}, answer);
}

}  // namespace

TransportOps PcscGetOps() {
    return {PcscForgetReaders, PcscForgetReaders, PcscEnumerate, PcscOpen,
            PcscPresence,      DevCloseHandle,    PcscTransmit,  PcscReset};
}
