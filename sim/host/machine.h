// The USB ports and the power state of the simulated machine, as every process of this Wine prefix sees them through
// the stand-in DLLs. Each key is a HID interface whose device path is a named pipe, served by threads of the process
// that holds the Machine. There is one Machine at a time in a prefix; any thread may call it.
#pragma once

#include <memory>
#include <string>

#include "sim/usb/key.h"

namespace sim {

class Machine {
public:
    // More than the library has slots, so that a test can plug in one too many.
    static constexpr size_t kPorts = 40;

    // Throws std::runtime_error when Windows refuses something, or another Machine runs.
    Machine();
    // Ends every connection: to other processes the keys have been pulled.
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Plugs a new key into the next free port, counting from 0. Give each key a serial number of its own.
    // The key lives as long as the machine; Pull, Plug and the faults are its own methods, and show at once.
    Key& AddKey(const CardOptions& card = {}, const KeyWays& ways = {});
    // Pulls the keys in two ports and plugs each into the other's, as a person may do while a program waits.
    void SwapKeys(size_t port, size_t otherPort);
    Key& key(size_t port) const;
    size_t keyCount() const;
    // Pulls the key at `port` and plugs a new one into that same port, as a user who swaps keys does. The old key
    // keeps living, pulled, in a drawer: its Key stays valid, and it must not be plugged in again.
    Key& SwapKey(size_t port, const CardOptions& card = {}, const KeyWays& ways = {});

    // Such as \\.\pipe\hid#vid_5b2f&pid_d072#1, for port 0.
    std::string DevicePath(size_t port) const;
    // The driver key of the USB device that the HID interface belongs to.
    static std::string DriverKey(size_t port);

    // The keys lose power, open handles survive, and the time of the last wake moves on.
    void SleepAndWake();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace sim
