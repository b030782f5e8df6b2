// The framing of class 2: a message is cut into numbered chunks, each in a report of 64 bytes.
#include "device/busy_wait.h"
#include "device/hid/hid_handle.h"
#include "device/hid/hid_system.h"

namespace {

constexpr u8 kChunkReportId = 0x21;
constexpr size_t kMaxChunkData = 61;

struct Chunk {
    u8 reportId;
    u8 state;  // a sequence number in the low half, unless it is kStateStatus or kStateResend
    u8 length;
    std::array<u8, kMaxChunkData> data;
};
static_assert(sizeof(Chunk) == 64);

constexpr u8 kSequenceMask = 0x0F;
constexpr u8 kLastChunk = 0x00;
constexpr u8 kMoreChunks = 0x20;
constexpr u8 kStateStatus = 0xC3;  // busy without data, else one error byte
constexpr u8 kStateResend = 0xC4;

constexpr u32 kBusyPauseMs = 50;
constexpr u32 kResendPauseMs = 1000;
constexpr u32 kMaxResends = 3;
constexpr u32 kMaxEmptyChunks = 64;

// An empty command is one empty chunk.
u32 SendChunks(const HidHandle& handle, ByteSpan command) {
    ByteReader rest(command);
    for (u32 sequence = 0; sequence == 0 || !rest.Done(); ++sequence) {
        const ByteSpan data = rest.Take(std::min(rest.Remaining(), kMaxChunkData));
        SecretArray<sizeof(Chunk)> chunk;
        const u32 state = (sequence & kSequenceMask) | (rest.Done() ? kLastChunk : kMoreChunks);
        ByteWriter(chunk).U8(kChunkReportId).U8(state).U8(data.size()).Put(data);
        KV_TRY(hidSystem.SetFeature(handle.file.Get(), chunk));
    }
    return 0;
}

// The next chunk that is data or a request to send again.
u32 ReadChunk(const HidHandle& handle, const BusyWait& wait, Chunk& chunk) {
    for (;;) {
        KV_TRY(HidReadReport(handle, kChunkReportId, MutableBytesOf(chunk)));
        if (chunk.reportId != kChunkReportId || chunk.length > kMaxChunkData) return DEV_E_BAD_FRAME;
        if (chunk.state != kStateStatus) return 0;
        if (chunk.length != 0) return chunk.length == 1 ? DEV_E_DEVICE_STATUS + chunk.data[0] : DEV_E_BAD_FRAME;
        KV_TRY(wait.Pause(kBusyPauseMs));
    }
}

u32 ReceiveChunks(const HidHandle& handle, const BusyWait& wait, ByteWriter& message, bool* resend) {
    std::optional<u32> expected;
    for (u32 emptyChunks = 0; emptyChunks < kMaxEmptyChunks;) {
        Secret<Chunk> chunk;
        KV_TRY(ReadChunk(handle, wait, chunk));
        *resend = chunk.state == kStateResend && chunk.length == 0;
        if (*resend) return 0;

        const u32 sequence = chunk.state & kSequenceMask;
        const u32 kind = chunk.state - sequence;
        if (sequence != expected.value_or(sequence) || (kind != kLastChunk && kind != kMoreChunks)) {
            return DEV_E_BAD_FRAME;
        }
        KV_TRY(DevAppendData(message, std::span(chunk.data).first(chunk.length)));
        if (kind == kLastChunk) return 0;
        expected = (sequence + 1) & kSequenceMask;
        emptyChunks = chunk.length == 0 ? emptyChunks + 1 : 0;
    }
    return DEV_E_RETRIES;
}

u32 HidChunkTransfer(const HidHandle& handle, ByteSpan command, MutableByteSpan buffer, ByteSpan* message) {
    const BusyWait wait(command);
    for (u32 resends = 0;; ++resends) {
        if (!wait.IsPoll()) KV_TRY(HidRetryWrite([&] { return SendChunks(handle, command); }));
        ByteWriter received(buffer);
        bool resend = false;
        KV_TRY(ReceiveChunks(handle, wait, received, &resend));
        *message = received.Written();
        if (!resend) return 0;
        if (resends == kMaxResends) return DEV_E_RETRIES;
        KV_TRY(wait.Pause(kResendPauseMs));
    }
}

}  // namespace

u32 HidTransmitChunked(const HidHandle& handle, ByteSpan command, ByteWriter& answer) {
    SecretArray<kDevMaxAnswer + sizeof(u16)> buffer;
    ByteSpan message;
    KV_TRY(HidChunkTransfer(handle, command, buffer, &message));
    if (message.size() < sizeof(u16)) return DEV_E_BAD_FRAME;
    return command.empty() ? DevAppendData(answer, message) : DevAppendResponse(answer, message);
}
