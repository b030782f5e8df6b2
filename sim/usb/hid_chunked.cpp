// Class 2. A report is: 21, state and sequence number, data length, and data filled up with zeros.
#include <utility>

#include "sim/usb/hid.h"
#include "sim/usb/wire.h"

namespace sim {
namespace {

constexpr uint8_t kReportId = 0x21;
constexpr size_t kReportSize = 64;
constexpr size_t kHeaderSize = 3;
constexpr size_t kChunkSize = kReportSize - kHeaderSize;
constexpr size_t kLongestRequest = 8192;

constexpr uint8_t kSequenceMask = 0x0F;
constexpr uint8_t kMoreFollows = 0x20;
constexpr uint8_t kStatus = 0xC3;  // without data: busy
constexpr uint8_t kSendAgain = 0xC4;

Bytes Report(uint8_t state, ByteView data = {}) {
    Bytes report = wire::Join({kReportId, state, wire::Low(data.size())}, data);
    report.resize(kReportSize);
    return report;
}

class ChunkedHid final : public HidDevice {
public:
    using HidDevice::HidDevice;

private:
    uint32_t CheckReport(ByteView report) const override {
        return report.size() == kReportSize && report[0] == kReportId ? kSuccess : kErrorInvalidParameter;
    }

    bool Accept(ByteView report) override {
        const uint8_t state = report[1];
        const size_t size = report[2];
        const bool more = (state & kMoreFollows) != 0;
        Bytes request = std::exchange(request_, {});
        answer_.reset();
        wantsResend_ = false;

        if ((state & ~(kMoreFollows | kSequenceMask)) != 0 || size > kChunkSize || (more && size != kChunkSize) ||
            !wire::AllZero(report.subspan(kHeaderSize + size))) {
            return false;
        }
        if (const uint8_t sequence = state & kSequenceMask; sequence != SequenceAt(request.size())) {
            if (sequence != 0) return false;
            request.clear();  // the host has started over
        }
        request = wire::Join(std::move(request), report.subspan(kHeaderSize, size));
        if (request.size() > kLongestRequest) return false;

        if (more) {
            request_ = std::move(request);
        } else {
            Execute(request);
        }
        return true;
    }

    void Execute(ByteView request) {
        wantsResend_ = resends_ < key().ways().resendRequests;
        resends_ = wantsResend_ ? resends_ + 1 : 0;
        if (wantsResend_) return;
        if (request.empty()) {
            StartAnswer(key().answerToReset());
        } else {
            key().Submit(request);
        }
    }

    Bytes Produce(size_t /*capacity*/) override {
        if (wantsResend_) return Report(kSendAgain);
        if (!request_.empty()) return {};
        if (!answer_) {
            Key::Reply reply = key().Collect();
            if (reply.state == Key::Reply::State::Silent) return {};
            if (reply.state == Key::Reply::State::Busy) return Report(kStatus);
            StartAnswer(std::move(reply.answer));
        }
        const ByteView rest = ByteView(*answer_).subspan(sent_);
        const uint8_t sequence = SequenceAt(sent_);
        if (rest.size() > kChunkSize) {
            sent_ += kChunkSize;
            return Report(kMoreFollows | sequence, rest.first(kChunkSize));
        }
        Bytes last = Report(sequence, rest);
        answer_.reset();
        return last;
    }

    void StartAnswer(Bytes answer) {
        answer_ = std::move(answer);
        sent_ = 0;
    }

    static uint8_t SequenceAt(size_t offset) { return wire::Low(offset / kChunkSize & kSequenceMask); }

    void Forget() override {
        request_.clear();
        answer_.reset();
        wantsResend_ = false;
        resends_ = 0;
    }

    Bytes request_;  // the chunks so far
    std::optional<Bytes> answer_;
    size_t sent_ = 0;
    bool wantsResend_ = false;
    unsigned resends_ = 0;
};

}  // namespace

std::unique_ptr<HidDevice> MakeChunkedHid(Key& key) {
    return std::make_unique<ChunkedHid>(key);
}

}  // namespace sim
