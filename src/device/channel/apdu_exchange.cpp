#include "device/channel/apdu_exchange.h"

#include "common/secret.h"

namespace {

constexpr u8 kEnvelopeHeader[] = {0x00, 0xC2, 0x00, 0x00};
constexpr u8 kFetchPendingResult[] = {0x00, 0xA6, 0x00, 0x00, 0x08};

constexpr size_t kLcOffset = 4;
constexpr size_t kExtendedHeaderSize = 7;
constexpr size_t kMaxEnvelopeData = 255;

constexpr u32 kResultMoreData = CardStatus(0x6100);
constexpr u32 kMoreDataCountMask = 0xFF;

// The answer buffer ends a key that keeps sending data; this ends one that keeps promising it.
constexpr u32 kMaxEmptyPieces = 64;

bool IsExtended(ByteSpan command) {
    return command.size() >= kExtendedHeaderSize && command[kLcOffset] == 0 && !PollTimeout(command);
}

u32 Send(const DevExchange& exchange, ByteSpan command, ByteWriter& answer) {
    return exchange.transmit(exchange.handle, exchange.mode, command, answer);
}

u32 SendEnvelope(const DevExchange& exchange, ByteSpan data, ByteWriter& answer) {
    SecretArray<sizeof(kEnvelopeHeader) + 1 + kMaxEnvelopeData> buffer;
    ByteWriter envelope(buffer);
    envelope.Put(kEnvelopeHeader).U8(data.size()).Put(data);
    return Send(exchange, envelope.Written(), answer);
}

// An empty ENVELOPE ends the chain and gets the command's answer.
u32 SendAllButLastEnvelope(const DevExchange& exchange, ByteSpan command, const ByteWriter& answer) {
    for (ByteReader rest(command); !rest.Done();) {
        ByteWriter ignored = answer;
        KV_TRY(SendEnvelope(exchange, rest.Take(std::min(rest.Remaining(), kMaxEnvelopeData)), ignored));
    }
    return 0;
}

// Goes on from `result` for as long as the key has more.
u32 FetchRest(const DevExchange& exchange, u32 result, ByteWriter& answer) {
    u32 emptyPieces = 0;
    const auto fetch = [&](ByteSpan command) {
        if (emptyPieces == kMaxEmptyPieces) return DEV_E_RETRIES;
        const size_t before = answer.Size();
        const u32 fetched = Send(exchange, command, answer);
        emptyPieces = answer.Size() == before ? emptyPieces + 1 : 0;
        return fetched;
    };

    while (result == DEV_E_RESULT_PENDING) result = fetch(kFetchPendingResult);
    while ((result & ~kMoreDataCountMask) == kResultMoreData) {
        result = fetch(MakeGetResponse(static_cast<u8>(result)));
    }
    return result;
}

}  // namespace

u32 DevSmExchangeApdu(const DevExchange& exchange, ByteSpan command, ByteWriter& answer) {
    const bool chained = exchange.envelope && IsExtended(command);
    if (chained) KV_TRY(SendAllButLastEnvelope(exchange, command, answer));

    ByteWriter pieces = answer;
    const u32 first = chained ? SendEnvelope(exchange, {}, pieces) : Send(exchange, command, pieces);
    KV_TRY(FetchRest(exchange, first, pieces));
    answer = pieces;
    return 0;
}
