#include "sim/host/pipe.h"

#include <stdexcept>

#include "sim/host/protocol.h"

namespace sim {

OwnedHandle Created(HANDLE handle, const char* what) {
    if (handle && handle != INVALID_HANDLE_VALUE) return OwnedHandle(handle);
    throw std::runtime_error(std::string("cannot create ") + what + ": error " + std::to_string(GetLastError()));
}

OwnedHandle ManualResetEvent() {
    return Created(CreateEventA(nullptr, TRUE, FALSE, nullptr), "an event");
}

Pipe::Pipe(const std::string& path)
    : pipe_(Created(CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, PIPE_UNLIMITED_INSTANCES,
                                     protocol::kLongestMessage, protocol::kLongestMessage, 0, nullptr),
                    "a pipe")),
      done_(ManualResetEvent()) {
    overlapped_.hEvent = done_.get();
}

Pipe::~Pipe() {
    // Windows writes to the record until the wait for a client has ended.
    DWORD size = 0;
    if (CancelIoEx(pipe_.get(), &overlapped_)) GetOverlappedResult(pipe_.get(), &overlapped_, &size, TRUE);
}

HANDLE Pipe::Listen() {
    // The client may have been quicker, and may even have left again.
    if (ConnectNamedPipe(pipe_.get(), &overlapped_) || GetLastError() != ERROR_IO_PENDING) SetEvent(done_.get());
    return done_.get();
}

std::optional<Bytes> Pipe::Read(HANDLE stop) {
    Bytes message(protocol::kLongestMessage);
    const auto size = Finish(ReadFile(pipe_.get(), message.data(), message.size(), nullptr, &overlapped_), stop);
    if (!size) return std::nullopt;
    message.resize(*size);
    return message;
}

bool Pipe::Write(ByteView message, HANDLE stop) {
    return Finish(WriteFile(pipe_.get(), message.data(), message.size(), nullptr, &overlapped_), stop).has_value();
}

std::optional<DWORD> Pipe::Finish(BOOL started, HANDLE stop) {
    if (!started) {
        if (GetLastError() != ERROR_IO_PENDING) return std::nullopt;
        const HANDLE events[] = {stop, done_.get()};
        if (WaitForMultipleObjects(std::size(events), events, FALSE, INFINITE) == WAIT_OBJECT_0) {
            CancelIoEx(pipe_.get(), &overlapped_);
        }
    }
    DWORD size = 0;
    if (!GetOverlappedResult(pipe_.get(), &overlapped_, &size, TRUE)) return std::nullopt;
    return size;
}

}  // namespace sim
