// What the simulated devices share with the system calls that they stand behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sim {

// An open device or other object; 0 is none.
using Handle = uint32_t;

// A caller's buffer that a device fills.
using OutBuffer = std::span<uint8_t>;

// The Windows errors that the devices give, by their values, so that this folder builds on any system.
inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kErrorInvalidFunction = 1;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorBadCommand = 22;
inline constexpr uint32_t kErrorCrc = 23;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorSemTimeout = 121;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorDeviceNotConnected = 1167;

// The outcome of a call that fills a buffer.
struct IoResult {
    uint32_t error = kSuccess;
    size_t size = 0;  // bytes written
};

}  // namespace sim
