// One USB port of the machine: a key, and the threads that serve its pipe. Each open handle of a client has a thread.
#pragma once

#include <atomic>
#include <future>
#include <list>

#include "sim/host/pipe.h"
#include "sim/usb/hid.h"

namespace sim {

class Port {
public:
    // `listedId` is where the stand-ins look whether the key is there. The key is plugged in.
    Port(size_t number, std::unique_ptr<Key> key, std::atomic<uint32_t>& listedId);
    // Pulls the key.
    ~Port();
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    Key& key() { return *key_; }
    // Pulls the key and takes it out of the port, which serves nothing more.
    std::unique_ptr<Key> Unplug();
    const std::string& path() const { return path_; }

private:
    using Pipes = std::vector<std::unique_ptr<Pipe>>;

    void OnPlugChange(Handle handle);
    void Accept(Pipes pipes, Handle handle);
    void Serve(std::unique_ptr<Pipe> pipe, Handle handle);
    Bytes Answer(Bytes request, Handle handle);

    std::unique_ptr<Key> key_;
    const std::unique_ptr<HidDevice> hid_;
    const std::string path_;
    std::atomic<uint32_t>& listedId_;
    const OwnedHandle pulled_ = ManualResetEvent();
    const OwnedHandle closing_ = ManualResetEvent();
    // Destroying a future waits for its thread. Only the acceptor touches the clients while it runs.
    std::list<std::future<void>> clients_;
    std::future<void> acceptor_;
};

}  // namespace sim
