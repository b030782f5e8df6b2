#include "sim/host/port.h"

#include <cstring>
#include <utility>

#include "sim/host/protocol.h"
#include "sim/usb/wire.h"

namespace sim {
namespace {

// A device never is too busy to be opened, but a pipe is when no instance listens. So several do.
constexpr size_t kListeningPipes = 8;

bool HasEnded(const std::future<void>& thread) {
    return thread.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

uint32_t GetDeviceId(const HidDevice& hid, Handle handle, OutBuffer buffer) {
    uint32_t deviceId = 0;
    if (buffer.size() != sizeof deviceId) return kErrorInvalidParameter;
    const uint32_t error = hid.GetAttributes(handle, deviceId);
    std::memcpy(buffer.data(), &deviceId, sizeof deviceId);
    return error;
}

}  // namespace

Port::Port(size_t number, std::unique_ptr<Key> key, std::atomic<uint32_t>& listedId)
    : key_(std::move(key)),
      hid_(MakeHid(*key_)),
      path_(protocol::DevicePath(key_->deviceId(), number)),
      listedId_(listedId) {
    const auto lock = key_->Lock();
    key_->Plug();
    key_->OnPlugChange([this](Handle handle) { OnPlugChange(handle); });
    OnPlugChange(key_->Open());
}

Port::~Port() {
    if (key_) Unplug();
}

std::unique_ptr<Key> Port::Unplug() {
    key_->Pull();
    key_->OnPlugChange(nullptr);
    SetEvent(closing_.get());
    clients_.clear();
    return std::move(key_);
}

// Each insertion has pipes of its own, so a handle that was opened before a pull never reaches the key again.
void Port::OnPlugChange(Handle handle) {
    if (handle == 0) {
        listedId_ = 0;
        SetEvent(pulled_.get());
        acceptor_.wait();
        return;
    }
    Pipes pipes(kListeningPipes);
    for (auto& pipe : pipes) pipe = std::make_unique<Pipe>(path_);
    ResetEvent(pulled_.get());
    acceptor_ = std::async(std::launch::async, &Port::Accept, this, std::move(pipes), handle);
    listedId_ = key_->deviceId();
}

// Never takes the key's lock: a pull waits for this thread while it holds that lock.
void Port::Accept(Pipes pipes, Handle handle) {
    std::vector<HANDLE> events{pulled_.get()};
    for (const auto& pipe : pipes) events.push_back(pipe->Listen());
    for (;;) {
        const DWORD signalled = WaitForMultipleObjects(events.size(), events.data(), FALSE, INFINITE) - WAIT_OBJECT_0;
        if (signalled == 0 || signalled >= events.size()) return;

        auto connected = std::exchange(pipes[signalled - 1], std::make_unique<Pipe>(path_));
        events[signalled] = pipes[signalled - 1]->Listen();
        clients_.remove_if(HasEnded);
        clients_.push_back(std::async(std::launch::async, &Port::Serve, this, std::move(connected), handle));
    }
}

// A client holds nothing of the key between two messages, so it may die at any time.
void Port::Serve(std::unique_ptr<Pipe> pipe, Handle handle) {
    for (;;) {
        std::optional<Bytes> request = pipe->Read(closing_.get());
        if (!request || request->empty() || !pipe->Write(Answer(std::move(*request), handle), closing_.get())) return;
    }
}

Bytes Port::Answer(Bytes request, Handle handle) {
    const OutBuffer buffer = OutBuffer(request).subspan(1);
    uint32_t error = kErrorInvalidFunction;
    switch (static_cast<protocol::Operation>(request[0])) {
        case protocol::Operation::GetAttributes: error = GetDeviceId(*hid_, handle, buffer); break;
        case protocol::Operation::SetFeature: error = hid_->SetFeature(handle, buffer); break;
        case protocol::Operation::GetFeature: error = hid_->GetFeature(handle, buffer); break;
    }
    Bytes reply(sizeof error);
    std::memcpy(reply.data(), &error, sizeof error);
    return wire::Join(std::move(reply), buffer);
}

}  // namespace sim
