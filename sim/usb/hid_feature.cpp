// Class 1. A report is: report id, pad count, frame type, content, and zeros up to the size of that report id.
#include <utility>

#include "sim/usb/hid.h"
#include "sim/usb/hid_sessions.h"
#include "sim/usb/wire.h"

namespace sim {
namespace {

enum FrameType : uint8_t {
    kStatusFrame = 0x00,
    kPlainFrame = 0x04,
    kRawFrame = 0x08,
    kNegotiationFrame = 0x20,
    kSecureFrame = 0x24,
};

constexpr size_t kHeaderSize = 3;
constexpr uint8_t kStatusError = 0x00;
constexpr uint8_t kStatusFetch = 0xC0;
constexpr uint8_t kValueNotReady = 0x86;
constexpr uint8_t kValueUnsupported = 0x6D;
constexpr std::array<uint8_t, 2> kUnknownSession{0x6F, 0xFB};

// Each report is one step larger than the one before it.
size_t ReportSize(unsigned id) {
    struct Range {
        unsigned lastId;
        size_t step;
    };
    constexpr std::array<Range, 4> kRanges{{{34, 8}, {38, 64}, {42, 128}, {UINT8_MAX, 256}}};
    size_t size = 0;
    unsigned counted = 0;
    for (const Range& range : kRanges) {
        const unsigned upTo = std::min(id, range.lastId);
        size += (upTo - counted) * range.step;
        counted = upTo;
    }
    return size;
}

uint8_t SmallestReportFor(size_t contentSize) {
    uint8_t id = 1;
    while (id < UINT8_MAX && ReportSize(id) < kHeaderSize + contentSize) ++id;
    return id;
}

Bytes Frame(FrameType type, ByteView content) {
    const uint8_t id = SmallestReportFor(content.size());
    Bytes frame = wire::Join({id, wire::Low(ReportSize(id) - kHeaderSize - content.size()), type}, content);
    frame.resize(ReportSize(id));
    return frame;
}

Bytes StatusFrame(uint8_t status, uint8_t value = 0, uint8_t hintKind = 0) {
    Bytes frame = Frame(kStatusFrame, Bytes(wire::kStatusOffset + 1 - kHeaderSize));
    frame[wire::kStatusHintOffset] = hintKind;
    frame[wire::kStatusValueOffset] = value;
    frame[wire::kStatusOffset] = status;
    return frame;
}

class FeatureHid final : public HidDevice {
public:
    using HidDevice::HidDevice;

private:
    uint32_t CheckReport(ByteView report) const override {
        if (report.empty()) return kErrorInvalidParameter;
        if (report[0] == 0 || report[0] > key().ways().largestReportId) return key().ways().unknownReportError;
        return report.size() == ReportSize(report[0]) ? kSuccess : kErrorInvalidParameter;
    }

    bool Accept(ByteView report) override {
        const size_t pad = report[1];
        if (kHeaderSize + pad > report.size() || !wire::AllZero(report.last(pad))) return false;
        const ByteView content = report.subspan(kHeaderSize, report.size() - kHeaderSize - pad);
        if (SmallestReportFor(content.size()) != report[0]) return false;

        ready_.clear();
        switch (report[2]) {
            case kPlainFrame:
                if (!content.empty()) AcceptCommand(content, std::nullopt);
                return !content.empty();
            case kRawFrame:
                if (content.empty()) ready_ = Frame(kRawFrame, key().answerToReset());
                return content.empty();
            case kNegotiationFrame: return AcceptNegotiation(content);
            case kSecureFrame: return AcceptSecureCommand(content);
            default: return false;
        }
    }

    void AcceptCommand(ByteView command, const std::optional<HidSession>& session) {
        session_ = session;
        Bytes announced = std::exchange(announced_, {});
        if (!announced.empty() && std::ranges::equal(command, wire::kGetResponse)) {
            ready_ = AnswerFrame(announced);
            return;
        }
        notReadyLeft_ = key().ways().notReadyFrames;
        key().Submit(command);
    }

    bool AcceptNegotiation(ByteView content) {
        if (!key().ways().hidSessions) {
            ready_ = StatusFrame(kStatusError, kValueUnsupported);
            return true;
        }
        const std::optional<Bytes> answer = sessions_.Negotiate(content);
        if (answer) ready_ = Frame(kNegotiationFrame, *answer);
        return answer.has_value();
    }

    bool AcceptSecureCommand(ByteView content) {
        const std::optional<HidSession> session = sessions_.Find(content);
        if (!session) {
            ready_ = Frame(kPlainFrame, kUnknownSession);
            return true;
        }
        const std::optional<Bytes> command = session->Unwrap(content);
        if (command) AcceptCommand(*command, session);
        return command.has_value();
    }

    Bytes Produce(size_t capacity) override {
        if (!ready_.empty()) return std::exchange(ready_, {});
        if (!announced_.empty()) return StatusFrame(kStatusFetch);
        if (notReadyLeft_ > 0) {
            --notReadyLeft_;
            return StatusFrame(kStatusError, kValueNotReady);
        }
        const size_t room = capacity - kHeaderSize;
        Key::Reply reply = key().Collect(session_ ? HidSession::AnswerRoom(room) : room);
        const KeyWays& ways = key().ways();
        if (reply.state == Key::Reply::State::Silent) return {};
        if (reply.state == Key::Reply::State::Busy) {
            return StatusFrame(wire::kStatusBusy, ways.busyHintValue, ways.busyHintKind);
        }
        if (!ways.wantsFetch) return AnswerFrame(reply.answer);
        announced_ = std::move(reply.answer);
        return StatusFrame(kStatusFetch);
    }

    Bytes AnswerFrame(ByteView answer) const {
        return session_ ? Frame(kSecureFrame, session_->Wrap(answer)) : Frame(kPlainFrame, answer);
    }

    void Forget() override {
        sessions_ = {};
        session_.reset();
        ready_.clear();
        announced_.clear();
        notReadyLeft_ = 0;
    }

    HidSessions sessions_;
    std::optional<HidSession> session_;  // that of the last command, whose answers travel the same way
    Bytes ready_;                        // the frame for the next read, when the card has no part in it
    Bytes announced_;                    // an answer that waits for GET RESPONSE
    unsigned notReadyLeft_ = 0;
};

}  // namespace

std::unique_ptr<HidDevice> MakeFeatureHid(Key& key) {
    return std::make_unique<FeatureHid>(key);
}

}  // namespace sim
