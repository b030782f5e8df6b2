#include "sim/usb/drivers.h"

#include <numeric>

#include "sim/usb/wire.h"

namespace sim {
namespace {

constexpr uint32_t kGuidRead = 0x80002000;
constexpr uint32_t kGuidWrite = 0x80002004;
constexpr uint32_t kGuidReset = 0x80002010;

constexpr uint32_t kMwdevWrite = 0x22201C;
constexpr uint32_t kMwdevRead = 0x222020;
constexpr std::array<uint8_t, 3> kMwdevRequestStart{0x01, 0x00, 0x00};
constexpr size_t kMwdevRequestHeaderSize = 4;
constexpr size_t kMwdevAnswerOverhead = 4;  // 00, the length and the check byte
constexpr size_t kMwdevLongestAnswer = 4096;
constexpr std::array<uint8_t, 2> kSwOk{0x90, 0x00};

bool IsOneZero(ByteView bytes) {
    return bytes.size() == 1 && bytes[0] == 0;
}

// Over all but the first byte.
uint8_t CheckByte(ByteView frame) {
    return std::accumulate(frame.begin() + 1, frame.end(), uint8_t{0}, std::bit_xor<uint8_t>());
}

// Empty for a malformed request.
ByteView MwdevCommand(ByteView request) {
    if (request.size() <= kMwdevRequestHeaderSize || !wire::StartsWith(request, kMwdevRequestStart)) return {};
    const ByteView command = request.subspan(kMwdevRequestHeaderSize, request.size() - kMwdevRequestHeaderSize - 1);
    const bool sound = request[kMwdevRequestStart.size()] == wire::Low(command.size()) && CheckByte(request) == 0;
    return sound ? command : ByteView{};
}

Bytes MwdevFrame(ByteView answer) {
    if (answer.empty()) return {};
    const size_t size = answer.size() + kMwdevAnswerOverhead;
    Bytes frame = wire::Join({0, wire::High(size), wire::Low(size)}, answer);
    frame.push_back(CheckByte(frame));
    return frame;
}

}  // namespace

IoResult DriverDevice::Ioctl(Handle handle, uint32_t code, ByteView in, OutBuffer out) {
    const auto lock = key_.Lock();
    if (kind_ == Kind::Guid) return GuidIoctl(handle, code, in, out);
    IoResult result = MwdevIoctl(handle, code, in, out);
    if (result.error == kErrorDeviceNotConnected) result.error = kErrorBadCommand;
    return result;
}

IoResult DriverDevice::GuidIoctl(Handle handle, uint32_t code, ByteView in, OutBuffer out) {
    if (code == kGuidRead) return ReadHeld(handle, out, [this] { return key_.Await(); });
    if (code != kGuidWrite && code != kGuidReset) return {kErrorInvalidFunction};
    if (const uint32_t error = key_.BeginWrite(handle)) return {error};
    if (code == kGuidReset) {
        key_.ResetCard();
        return key_.Deliver(key_.answerToReset(), out);
    }
    if (!in.empty()) held_.Put(key_.Exchange(in));
    return {};
}

IoResult DriverDevice::MwdevIoctl(Handle handle, uint32_t code, ByteView in, OutBuffer out) {
    if (code == kMwdevRead) {
        if (!IsOneZero(in)) return {kErrorInvalidParameter};
        return ReadHeld(handle, out,
                        [this] { return MwdevFrame(key_.Await(kMwdevLongestAnswer - kMwdevAnswerOverhead)); });
    }
    if (code != kMwdevWrite) return {kErrorInvalidFunction};
    if (const uint32_t error = key_.BeginWrite(handle)) return {error};

    const ByteView command = MwdevCommand(in);
    if (command.empty()) return {kErrorInvalidParameter};
    if (IsOneZero(command)) {
        key_.ResetCard();
        held_.Put(MwdevFrame(wire::Join(key_.answerToReset(), kSwOk)));
    } else {
        held_.Put(MwdevFrame(key_.Exchange(command, kMwdevLongestAnswer - kMwdevAnswerOverhead)));
    }
    return {};
}

IoResult DriverDevice::ReadHeld(Handle handle, OutBuffer out, const std::function<Bytes()>& await) {
    if (const uint32_t error = key_.BeginRead(handle)) return {error};
    Bytes held = held_.Take();
    // A read with no command before it waits for the answer that the key owes.
    if (held.empty()) held = await();
    if (held.size() > out.size()) return {kErrorInsufficientBuffer};
    return key_.Deliver(std::move(held), out);
}

}  // namespace sim
