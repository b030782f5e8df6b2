// An open HID key, and the two framings that carry one exchange with it.
#pragma once

#include "common/os/system.h"
#include "device/channel/session_cipher.h"
#include "device/system/device_file.h"
#include "device/transport.h"

inline constexpr u32 kHidRetryPauseMs = 10;

// The transport's own session, for TransportMode::HidSecure.
enum class HidSessionState { None, Established, Refused };

struct HidHandle : TransportHandle {
    HidHandle(const char* path, DeviceClass framing) : file(path), deviceClass(framing) {}

    DeviceFile file;
    DeviceClass deviceClass;
    size_t readReportIndex = 0;  // which of the report ids for reading last worked
    HidSessionState sessionState = HidSessionState::None;
    Secret<SessionSecret> session;
};

// Class 1: one report of variable size each way.
u32 HidTransmitFeature(HidHandle& handle, TransportMode mode, ByteSpan command, ByteWriter& answer);
// Every other class: numbered chunks in reports of 64 bytes, and no session.
u32 HidTransmitChunked(const HidHandle& handle, ByteSpan command, ByteWriter& answer);

// Reads the report `id` into `report`, which has that report's size, and sits out passing errors.
u32 HidReadReport(const HidHandle& handle, u8 id, MutableByteSpan report);

// Runs `write` until it succeeds, a few times at most.
template <class Write>
u32 HidRetryWrite(Write write) {
    constexpr u32 kAttempts = 4;
    u32 result = write();
    for (u32 attempt = 1; result != 0 && attempt < kAttempts; ++attempt) {
        KvSleep(kHidRetryPauseMs);
        result = write();
    }
    return result;
}
