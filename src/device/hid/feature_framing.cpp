// The framing of class 1. A frame is one feature report: its id, a pad count, a type, the content, and zeros up to the
// size that the id stands for. The key answers with status frames until it has the answer.
#include "device/busy_wait.h"
#include "device/channel/host_rsa_key.h"
#include "device/hid/hid_handle.h"
#include "device/hid/hid_system.h"

namespace {

enum class FrameType : u8 {
    Status = 0x00,
    Plain = 0x04,
    Raw = 0x08,  // no command; an answer without a status word
    Negotiation = 0x20,
    Secure = 0x24,
};

struct FrameHeader {
    u8 reportId;
    u8 padCount;
    FrameType type;
};
static_assert(sizeof(FrameHeader) == 3);

constexpr size_t kMaxFrameSize = 4112;
using FrameBuffer = SecretArray<kMaxFrameSize>;

// Each report id above `baseId` stands for `step` bytes more than the one before it.
struct SizeBand {
    size_t baseId;
    size_t baseSize;
    size_t step;
};
constexpr SizeBand kSizeBands[] = {{42, 1040, 256}, {38, 528, 128}, {34, 272, 64}, {0, 0, 8}};

// Keys differ in their largest report; these are tried in turn.
constexpr u8 kReadReportIds[] = {0x33, 0x2F, 0x2E, 0x22};

constexpr u8 kFrameStatusFetch = 0xC0;  // the answer comes only after GET RESPONSE
constexpr u8 kErrorNotReady = 0x86;     // with kFrameStatusError, and no error
constexpr u32 kMaxFetches = 64;

// The band of a report id or of a size, as `base` says.
const SizeBand& BandOf(size_t SizeBand::*base, size_t value) {
    for (const SizeBand& band : kSizeBands) {
        if (value > band.*base) return band;
    }
    return std::span(kSizeBands).back();
}

size_t ReportSize(u8 id) {
    const SizeBand& band = BandOf(&SizeBand::baseId, id);
    return band.baseSize + (id - band.baseId) * band.step;
}

// The header of the smallest frame that holds `used` bytes, which are at most kMaxFrameSize.
FrameHeader HidFrameSize(FrameType type, size_t used) {
    const SizeBand& band = BandOf(&SizeBand::baseSize, used);
    const auto id = static_cast<u8>(band.baseId + (used - band.baseSize + band.step - 1) / band.step);
    return {id, static_cast<u8>(ReportSize(id) - used), type};
}

u32 SendFrame(const HidHandle& handle, FrameType type, ByteSpan content) {
    FrameBuffer buffer;
    ByteWriter frame(buffer);
    const MutableByteSpan headerRoom = frame.Reserve(sizeof(FrameHeader));
    if (type == FrameType::Secure) {
        KV_TRY(DevSmSealCommand(kSessionDes, handle.session, content, frame));
    } else if (!frame.Put(content).Ok()) {
        return DEV_E_INVALID_PARAM;
    }
    const FrameHeader header = HidFrameSize(type, frame.Size());
    ByteWriter(headerRoom).Put(BytesOf(header));
    frame.Fill(0, header.padCount);
    return HidRetryWrite([&] { return hidSystem.SetFeature(handle.file.Get(), frame.Written()); });
}

u32 ReadFrame(HidHandle& handle, FrameBuffer& buffer, MutableByteSpan* report) {
    u32 result = 0;
    for (size_t index = handle.readReportIndex; index < std::size(kReadReportIds); ++index) {
        *report = std::span(buffer).first(ReportSize(kReadReportIds[index]));
        result = HidReadReport(handle, kReadReportIds[index], *report);
        if (result == 0) handle.readReportIndex = index;
        if (result != kErrorCrc && result != kErrorInvalidParameter) break;
    }
    return result;
}

struct Frame {
    FrameType type = FrameType::Status;
    MutableByteSpan content;
};

u32 HidParseFrame(MutableByteSpan report, Frame* out) {
    const auto header = ByteReader(report).Read<FrameHeader>();
    const size_t size = ReportSize(header.reportId);
    if (size > report.size() || size < sizeof(header) + header.padCount) return DEV_E_BAD_FRAME;
    if (header.padCount >= BandOf(&SizeBand::baseId, header.reportId).step) return DEV_E_BAD_FRAME;
    *out = {header.type, report.subspan(sizeof(header), size - sizeof(header) - header.padCount)};
    return 0;
}

// The answer's content lies in `buffer`.
u32 HidSendAndPoll(HidHandle& handle, FrameType type, ByteSpan content, FrameBuffer& buffer, Frame* answer) {
    const BusyWait wait(content);
    if (!wait.IsPoll()) KV_TRY(SendFrame(handle, type, content));

    for (u32 fetches = 0;;) {
        MutableByteSpan report;
        KV_TRY(ReadFrame(handle, buffer, &report));
        const auto header = ByteReader(report).Read<FrameHeader>();
        if (header.type != FrameType::Status || header.reportId == 0) return HidParseFrame(report, answer);

        const auto status = ByteReader(report).Read<StatusFrame>();
        if (status.status == kFrameStatusError && status.value != kErrorNotReady) {
            return DEV_E_DEVICE_STATUS + status.value;
        }
        if (status.status == kFrameStatusFetch) {
            if (++fetches > kMaxFetches) return DEV_E_RETRIES;
            KV_TRY(SendFrame(handle, type == FrameType::Secure ? type : FrameType::Plain, MakeGetResponse()));
        } else {
            KV_TRY(status.status == kFrameStatusBusy ? wait.PauseAsHinted(status) : wait.Pause(0));
        }
    }
}

u32 HidNegotiateSession(HidHandle& handle, FrameBuffer& buffer) {
    struct KeyBlock {
        u8 reserved;
        RsaBlock block;
    };

    HostRsaKey hostKey;
    KV_TRY(hostKey.Generate());
    const KeyBlock request{0, hostKey.Modulus()};
    Frame frame;
    KV_TRY(HidSendAndPoll(handle, FrameType::Negotiation, BytesOf(request), buffer, &frame));
    ByteReader content(frame.content);
    const auto answer = content.Read<KeyBlock>();
    if (frame.type != FrameType::Negotiation || !content.Ok()) return DEV_E_BAD_FRAME;

    Secret<RsaSessionBlock> decrypted;
    KV_TRY(hostKey.Decrypt(answer.block, decrypted));
    handle.session.Get() = decrypted.secret;
    return 0;
}

// A key that cannot negotiate gets plain frames from then on. Our own generator's failure is no reason for that.
u32 SettleSession(HidHandle& handle, FrameBuffer& buffer) {
    if (handle.sessionState != HidSessionState::None) return 0;
    const u32 result = HidNegotiateSession(handle, buffer);
    if (result == KV_E_RANDOM_FAILED) return result;
    handle.sessionState = result == 0 ? HidSessionState::Established : HidSessionState::Refused;
    return 0;
}

// The content is a pad count, the session id, and encrypted the data, the status word and the padding.
u32 OpenSecureAnswer(const HidHandle& handle, MutableByteSpan content, ByteWriter& answer) {
    ByteReader reader(content);
    const u8 padCount = reader.U8();
    const bool ours = std::ranges::equal(reader.Take(handle.session.id.size()), handle.session.id);
    if (!ours || handle.sessionState != HidSessionState::Established) return DEV_E_BAD_FRAME;

    const MutableByteSpan blocks = content.subspan(reader.Position());
    if (DevSmDecrypt(kSessionDes, handle.session, blocks) != 0 || padCount > blocks.size()) return DEV_E_BAD_FRAME;
    return DevAppendResponse(answer, blocks.first(blocks.size() - padCount));
}

// `sent` is the type of the command's frame. A frame of no known type says that the key has forgotten the session of
// a secure frame; in answer to any other frame it is only spoiled, and the key may well have run the command.
u32 TakeAnswer(const HidHandle& handle, FrameType sent, const Frame& frame, ByteWriter& answer) {
    switch (frame.type) {
        case FrameType::Plain: return DevAppendResponse(answer, frame.content);
        case FrameType::Raw: return DevAppendData(answer, frame.content);
        case FrameType::Secure: return OpenSecureAnswer(handle, frame.content, answer);
        case FrameType::Negotiation: return DEV_E_BAD_FRAME;
        default: return sent == FrameType::Secure ? DEV_E_SM_BAD_PADDING : DEV_E_BAD_FRAME;
    }
}

}  // namespace

u32 HidTransmitFeature(HidHandle& handle, TransportMode mode, ByteSpan command, ByteWriter& answer) {
    FrameBuffer buffer;
    FrameType type = command.empty() ? FrameType::Raw : FrameType::Plain;
    if (type == FrameType::Plain && mode == TransportMode::HidSecure) {
        KV_TRY(SettleSession(handle, buffer));
        if (handle.sessionState == HidSessionState::Established) type = FrameType::Secure;
    }
    Frame frame;
    KV_TRY(HidSendAndPoll(handle, type, command, buffer, &frame));

    const u32 result = TakeAnswer(handle, type, frame, answer);
    // The key has forgotten the session.
    if (type == FrameType::Secure && result == DEV_E_SM_BAD_PADDING) handle.sessionState = HidSessionState::None;
    return result;
}
