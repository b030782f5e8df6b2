#include "device/scsi/scsi_framing.h"

#include "common/os/system.h"
#include "common/secret.h"
#include "device/busy_wait.h"
#include "device/scsi/scsi_system.h"

namespace {

using Cdb = std::array<u8, kMaxCdbSize>;

constexpr u32 kAttempts = 4;
constexpr size_t kMaxFramedLength = 0xFFFF;

u32 PassThrough(const DeviceFile& file, const ScsiRequest& request, ScsiOutcome& outcome) {
    const u32 result = scsiSystem.PassThrough(file.Get(), request, &outcome);
    if (result == kErrorSemTimeout) return DEV_E_IO_TIMEOUT;
    KV_TRY(result);
    return outcome.status == 0 ? 0 : DEV_E_TRANSPORT;
}

u32 ReceivedData(const ScsiOutcome& outcome, ByteSpan buffer, ByteSpan* data) {
    if (outcome.transferred > buffer.size()) return DEV_E_BAD_FRAME;
    *data = buffer.first(outcome.transferred);
    return data->empty() ? DEV_E_RETRIES : 0;
}

// This and the next try several times.
u32 ScsiWrite(const DeviceFile& file, const Cdb& cdb, u32 timeoutSeconds, ByteSpan data) {
    for (u32 attempt = 0; attempt < kAttempts; ++attempt) {
        ScsiOutcome outcome;
        if (PassThrough(file, {.cdb = cdb, .timeoutSeconds = timeoutSeconds, .dataOut = data}, outcome) == 0) return 0;
    }
    return DEV_E_RETRIES;
}

u32 ScsiRead(const DeviceFile& file, const Cdb& cdb, u32 timeoutSeconds, MutableByteSpan buffer, ByteSpan* data) {
    for (u32 attempt = 0; attempt < kAttempts; ++attempt) {
        ScsiOutcome outcome;
        const u32 result = PassThrough(file, {.cdb = cdb, .timeoutSeconds = timeoutSeconds, .dataIn = buffer}, outcome);
        if (result == 0 && ReceivedData(outcome, buffer, data) == 0) return 0;
    }
    return DEV_E_RETRIES;
}

// ---- Class 1 ----

constexpr u32 kKvKeyTimeoutSeconds = 5;
constexpr size_t kKvKeyReadSize = 4096;
constexpr u8 kKvKeyPrefix[] = {0xFF, 'K', 'V', 'K', 'E', 'Y'};
constexpr u8 kKvKeyWrite = 0x04;
constexpr u8 kKvKeyReceiveOnly = 0x08;
constexpr u8 kKvKeyRead = 0xC0;

constexpr size_t kStatusFrameSize = 10;
constexpr u8 kStatusFrameStart[] = {0x01, 0x00, 0x00};
// Keys may pad an answer to a multiple of eight bytes.
constexpr size_t kMaxAnswerPadding = 7;
// These come in place of the length.
constexpr u16 kBareStatusWords[] = {0x6FFA, 0x6FFB};
constexpr u32 kRestartPauseMs = 10;

Cdb KvKeyCdb(u8 operation, size_t length) {
    Cdb cdb{};
    ByteWriter(cdb).Put(kKvKeyPrefix).U8(operation).U16Be(length);
    return cdb;
}

bool IsStatusFrame(ByteSpan frame) {
    return frame.size() == kStatusFrameSize &&
           std::ranges::equal(frame.first(sizeof(kStatusFrameStart)), kStatusFrameStart);
}

u32 ReadKvKeyAnswer(const DeviceFile& file, const Cdb& cdb, const BusyWait& wait, MutableByteSpan buffer,
                    ByteSpan* frame) {
    for (;;) {
        KV_TRY(ScsiRead(file, cdb, kKvKeyTimeoutSeconds, buffer, frame));
        if (!IsStatusFrame(*frame)) return 0;
        const auto status = ByteReader(*frame).Read<StatusFrame>();
        if (status.status == kFrameStatusError) return DEV_E_DEVICE_STATUS + status.value;
        if (status.status != kFrameStatusBusy) return DEV_E_BAD_FRAME;
        KV_TRY(wait.PauseAsHinted(status));
    }
}

// ---- Class 2 ----

constexpr u32 kGmTimeoutSeconds = 60;
constexpr size_t kGmReadSize = 65536;
constexpr Cdb kGmWriteCdb = {0xFE, 0x01, 'G', 'M', 'C', 'A', 'P', 'I', 'D', 'F', 'S'};
constexpr Cdb kGmReadCdb = {0xFE, 0x02, 'G', 'M', 'C', 'A', 'P', 'I', 'D', 'F', 'S'};
constexpr Cdb kGmReceiveOnlyCdb = {0xFE, 0xFF};
constexpr u8 kGmFrameTag = 0x12;

u32 WriteGmCommand(const DeviceFile& file, ByteSpan command) {
    if (command.size() > kMaxFramedLength) return DEV_E_INVALID_PARAM;
    SecretBytes frame(sizeof(kGmFrameTag) + sizeof(u16) + command.size());
    ByteWriter(frame).U8(kGmFrameTag).U16Be(command.size()).Put(command);
    return ScsiWrite(file, kGmWriteCdb, kGmTimeoutSeconds, frame);
}

// ---- Class 5 ----

constexpr u32 kDirectTimeoutSeconds = 60;
constexpr u8 kDirectOperation = 0xFE;
constexpr size_t kDirectBytesInCdb = 3;
constexpr size_t kDirectReadSize = 8192;
constexpr size_t kSenseCodeOffset = 12;

}  // namespace

u32 ScsiExchangeKvKey(const DeviceFile& file, ByteSpan command, ByteWriter& answer) {
    if (command.size() > kMaxFramedLength) return DEV_E_INVALID_PARAM;
    const BusyWait wait(command);
    SecretBytes buffer(kKvKeyReadSize);
    ByteSpan frame;
    if (command.empty()) {
        KV_TRY(ReadKvKeyAnswer(file, KvKeyCdb(kKvKeyReceiveOnly, 0), wait, buffer, &frame));
        return DevAppendData(answer, frame);
    }

    for (u32 attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt != 0) KvSleep(kRestartPauseMs);
        if (!wait.IsPoll())
            KV_TRY(ScsiWrite(file, KvKeyCdb(kKvKeyWrite, command.size()), kKvKeyTimeoutSeconds, command));
        KV_TRY(ReadKvKeyAnswer(file, KvKeyCdb(kKvKeyRead, kKvKeyReadSize), wait, buffer, &frame));

        ByteReader reader(frame);
        const u16 length = reader.U16Be();
        if (std::ranges::count(kBareStatusWords, length) != 0) return CardStatus(length);
        const ByteSpan response = reader.Take(length);
        if (response.size() >= sizeof(u16) && reader.Remaining() <= kMaxAnswerPadding) {
            return DevAppendResponse(answer, response);
        }
    }
    return DEV_E_RETRIES;
}

u32 ScsiExchangeGmCapiDfs(const DeviceFile& file, ByteSpan command, ByteWriter& answer) {
    if (!command.empty() && !PollTimeout(command)) KV_TRY(WriteGmCommand(file, command));
    SecretBytes buffer(kGmReadSize);
    ByteSpan frame;
    KV_TRY(ScsiRead(file, command.empty() ? kGmReceiveOnlyCdb : kGmReadCdb, kGmTimeoutSeconds, buffer, &frame));

    ByteReader reader(frame);
    const u8 tag = reader.U8();
    const ByteSpan content = reader.Take(reader.U16Be());
    const size_t minSize = command.empty() ? 1 : sizeof(u16);
    if (tag != kGmFrameTag || !reader.Done() || content.size() < minSize) return DEV_E_RETRIES;
    return command.empty() ? DevAppendData(answer, content) : DevAppendResponse(answer, content);
}

u32 ScsiExchangeDirect(const DeviceFile& file, ByteSpan command, ByteWriter& answer) {
    // Every pass-through carries a command, so there is no read that could wait for an answer the key still owes.
    if (PollTimeout(command)) return DEV_E_INVALID_PARAM;
    ByteReader rest(command);
    Cdb cdb{};
    ByteWriter(cdb).U8(kDirectOperation).Put(rest.Take(std::min(command.size(), kDirectBytesInCdb)));

    // Data goes one way only: it comes in for a command that fits into the command block.
    SecretBytes buffer(rest.Done() ? kDirectReadSize : 0);
    ScsiOutcome outcome;
    const u32 result = PassThrough(file, {cdb, kDirectTimeoutSeconds, rest.Rest(), buffer}, outcome);
    // Not through CardStatus: the command was refused, whatever the sense data says.
    if (outcome.status != 0) return DEV_E_CARD_STATUS + LoadBe<u16>(&outcome.sense[kSenseCodeOffset]);
    if (result != 0 || buffer.empty()) return result;

    ByteSpan data;
    KV_TRY(ReceivedData(outcome, buffer, &data));
    return DevAppendData(answer, data);
}

bool ScsiTestUnitReady(const DeviceFile& file) {
    constexpr u8 kCdb[6] = {};
    constexpr u32 kTimeoutSeconds = 3;
    ScsiOutcome outcome;
    return PassThrough(file, {.cdb = kCdb, .timeoutSeconds = kTimeoutSeconds}, outcome) == 0;
}
