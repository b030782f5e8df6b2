// The server's end of one message-mode named pipe, whose waits can be broken off.
#pragma once

#include <optional>
#include <string>

#include "sim/card/bytes.h"
#include "sim/host/handles.h"

namespace sim {

// Owns what a Windows call has just returned; throws std::runtime_error when the call failed.
OwnedHandle Created(HANDLE handle, const char* what);
OwnedHandle ManualResetEvent();

class Pipe {
public:
    // A client can open the path as soon as this returns.
    explicit Pipe(const std::string& path);
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // Returns the event that is set once a client has come. The calling thread must live until then, or destroy the
    // pipe.
    HANDLE Listen();

    // Both fail when the client has gone or `stop` is set.
    std::optional<Bytes> Read(HANDLE stop);
    bool Write(ByteView message, HANDLE stop);

private:
    std::optional<DWORD> Finish(BOOL started, HANDLE stop);

    OwnedHandle pipe_;
    OwnedHandle done_;
    OVERLAPPED overlapped_{};
};

}  // namespace sim
