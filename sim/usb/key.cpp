#include "sim/usb/key.h"

#include <utility>

#include "sim/usb/wire.h"

namespace sim {
namespace {

constexpr uint8_t kSwMoreData = 0x61;
constexpr size_t kLongestPiece = 256;  // written as 00
constexpr std::array<uint8_t, 2> kStillWaiting{0x90, 0xF0};
constexpr std::array<uint8_t, 2> kUnknownClass{0x6E, 0x00};
constexpr std::chrono::milliseconds kPatience{20};

bool IsPollCommand(ByteView command) {
    constexpr std::array<uint8_t, 4> kMark{0xFF, 0xFF, 0xFF, 0xFF};
    return command.size() == kMark.size() + sizeof(uint32_t) && wire::StartsWith(command, kMark);
}

bool IsGetResponse(ByteView command) {
    return command.size() == wire::kGetResponse.size() &&
           wire::StartsWith(command, ByteView(wire::kGetResponse).first(command.size() - 1));
}

}  // namespace

Key::Key(const CardOptions& card, const KeyWays& ways) : card_(card), ways_(ways), answerToReset_(card_.Reset()) {}

uint32_t Key::deviceId() const {
    const CardOptions options = card_.Options();
    return uint32_t{options.vendorId} << 16 | options.productId;
}

void Key::Plug() {
    const auto lock = Lock();
    if (plugged_) return;
    plugged_ = true;
    ++insertion_;
    if (onPlugChange_) onPlugChange_(Open());
}

void Key::Pull() {
    const auto lock = Lock();
    if (!plugged_) return;
    plugged_ = false;
    LosePower();
    if (onPlugChange_) onPlugChange_(Open());
}

void Key::LosePower() {
    const auto lock = Lock();
    ++powerCycles_;
    ResetCard();
}

void Key::ResetCard() {
    card_.PowerCycle();
    DropAnswer();
    rest_.clear();
}

bool Key::plugged() const {
    return Open() != 0;
}

void Key::OnPlugChange(std::function<void(Handle)> callback) {
    const auto lock = Lock();
    onPlugChange_ = std::move(callback);
}

Handle Key::Open() const {
    const auto lock = Lock();
    return plugged_ ? insertion_ : 0;
}

bool Key::IsAlive(Handle handle) const {
    return handle != 0 && handle == Open();
}

size_t Key::commandCount() const {
    const auto lock = Lock();
    return commandCount_;
}

Bytes Key::lastCommand() const {
    const auto lock = Lock();
    return lastCommand_;
}

void Key::PullAtCommand(size_t nth) {
    const auto lock = Lock();
    faults_[commandCount_ + nth].pullBefore = true;
}

void Key::PullAfterCommand(size_t nth) {
    const auto lock = Lock();
    faults_[commandCount_ + nth].pullAfter = true;
}

void Key::LoseAnswer(size_t nth) {
    const auto lock = Lock();
    faults_[commandCount_ + nth].lose = true;
}

void Key::SpoilAnswer(size_t nth, Spoiler spoiler) {
    const auto lock = Lock();
    faults_[commandCount_ + nth].spoiler = std::move(spoiler);
}

void Key::FailWrites(unsigned count, uint32_t error) {
    const auto lock = Lock();
    writeFault_ = {count, error};
}

void Key::FailReads(unsigned count, uint32_t error) {
    const auto lock = Lock();
    readFault_ = {count, error};
}

void Key::SpoilFrames(Spoiler spoiler) {
    const auto lock = Lock();
    frameSpoiler_ = std::move(spoiler);
}

void Key::Impersonate(Responder responder) {
    const auto lock = Lock();
    responder_ = std::move(responder);
}

void Key::Submit(ByteView command) {
    DropAnswer();
    lastCommand_.assign(command.begin(), command.end());
    Fault fault;
    if (auto planned = faults_.extract(++commandCount_)) fault = std::move(planned.mapped());

    if (fault.pullBefore) Pull();
    if (!plugged_) return;
    Bytes answer = Execute(command);
    if (fault.pullAfter) Pull();
    if (!plugged_) return;

    if (fault.spoiler) fault.spoiler(answer);
    answer_ = std::move(answer);
    answerLost_ = fault.lose;
    busyLeft_ = ways_.busyFrames;
}

Bytes Key::Execute(ByteView command) {
    Bytes rest = std::exchange(rest_, {});
    if (!rest.empty() && IsGetResponse(command)) {
        pieceLimit_ = (command.back() != 0 ? command.back() : kLongestPiece) + wire::kStatusWordSize;
        return rest;
    }
    return responder_ ? responder_(command) : card_.Transmit(command);
}

void Key::DropAnswer() {
    answer_.reset();
    answerLost_ = false;
    busyLeft_ = 0;
    hasMoreData_ = false;
    pieceLimit_ = SIZE_MAX;
}

Key::Reply Key::Collect(size_t capacity) {
    if (answerLost_ || !plugged_) return {Reply::State::Silent, {}};
    if (ways_.busyForEver) return {Reply::State::Busy, {}};
    if (busyLeft_ > 0) {
        --busyLeft_;
        return {Reply::State::Busy, {}};
    }
    std::optional<Bytes> answer = answer_ ? std::exchange(answer_, std::nullopt) : card_.Poll();
    if (!answer) return {Reply::State::Busy, {}};

    Bytes piece = Cut(std::move(*answer), std::min(capacity, std::exchange(pieceLimit_, SIZE_MAX)));
    hasMoreData_ = piece.size() >= wire::kStatusWordSize && piece[piece.size() - wire::kStatusWordSize] == kSwMoreData;
    return {Reply::State::Ready, std::move(piece)};
}

Bytes Key::Cut(Bytes answer, size_t capacity) {
    if (answer.size() <= capacity || capacity <= wire::kStatusWordSize) return answer;
    const size_t pieceSize = capacity - wire::kStatusWordSize;
    rest_ = wire::Join({}, ByteView(answer).subspan(pieceSize));
    answer.resize(pieceSize);
    answer.push_back(kSwMoreData);
    answer.push_back(wire::Low(std::min(rest_.size() - wire::kStatusWordSize, kLongestPiece)));
    return answer;
}

Bytes Key::Await(size_t capacity) {
    busyLeft_ = 0;
    if (ways_.busyForEver) return wire::Join({}, kStillWaiting);
    // A short wait keeps a host that polls without a pause from spinning.
    if (!answer_ && !answerLost_ && plugged_) {
        answer_ = card_.Poll(kPatience).value_or(wire::Join({}, kStillWaiting));
    }
    return Collect(capacity).answer;
}

Bytes Key::Exchange(ByteView command, size_t capacity) {
    // The poll is the host's own: a card takes it for a command of an unknown class.
    if (IsPollCommand(command)) return wire::Join({}, kUnknownClass);
    Submit(command);
    return Await(capacity);
}

uint32_t Key::BeginWrite(Handle handle) {
    return BeginTransfer(handle, writeFault_);
}

uint32_t Key::BeginRead(Handle handle) {
    return BeginTransfer(handle, readFault_);
}

uint32_t Key::BeginTransfer(Handle handle, TransferFault& fault) const {
    if (!IsAlive(handle)) return kErrorDeviceNotConnected;
    if (fault.count == 0) return kSuccess;
    --fault.count;
    return fault.error;
}

IoResult Key::Deliver(Bytes frame, OutBuffer buffer) const {
    const bool silent = frame.empty();
    if (frameSpoiler_) frameSpoiler_(frame);
    if (!plugged_) return {kErrorDeviceNotConnected};
    if (silent && frame.empty()) return {kErrorSemTimeout};
    const size_t size = std::min(frame.size(), buffer.size());
    std::copy_n(frame.begin(), size, buffer.begin());
    return {kSuccess, size};
}

void HeldAnswer::Put(Bytes bytes) {
    bytes_ = std::move(bytes);
    powerCycles_ = key_.powerCycles();
}

Bytes HeldAnswer::Take() {
    if (powerCycles_ != key_.powerCycles()) bytes_.clear();
    return std::exchange(bytes_, {});
}

}  // namespace sim
