// How the stand-in DLLs, in any process of the prefix, reach the Machine.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

namespace sim::protocol {

inline constexpr size_t kPorts = 40;

// The Machine writes this to a named mapping, so that listing the devices costs no round trip.
struct MachineState {
    std::atomic<uint32_t> wakes;
    std::array<std::atomic<uint32_t>, kPorts> deviceIds;  // 0 where no key is plugged in
};
inline constexpr char kStateName[] = "KvSimulatedMachine";

// Each call on a key is one message each way on its pipe. The request is the operation and the caller's buffer; the
// reply is a uint32_t Windows error and the buffer as the key left it.
enum class Operation : uint8_t { GetAttributes, SetFeature, GetFeature };
inline constexpr size_t kLongestBuffer = 8192;
inline constexpr size_t kLongestMessage = sizeof(uint32_t) + kLongestBuffer;

inline std::string DevicePath(uint32_t deviceId, size_t port) {
    char path[64];
    std::snprintf(path, sizeof path, R"(\\.\pipe\hid#vid_%04x&pid_%04x#%u)", deviceId >> 16, deviceId & UINT16_MAX,
                  static_cast<unsigned>(port + 1));
    return path;
}

inline std::string DriverKey(size_t port) {
    char key[64];
    std::snprintf(key, sizeof key, R"({745a17a0-74d3-11d0-b6fe-00a0c90f57da}\%04u)", static_cast<unsigned>(port));
    return key;
}

}  // namespace sim::protocol
