// The section of the configuration that the device manager is started with.
#pragma once

#include "common/types.h"

inline constexpr u32 kMaxFilterIds = 32;

// Each id is a USB vendor id << 16 | product id.
struct VidPidFilter {
    u32 count;
    u32 ids[kMaxFilterIds];
};

// Indexes the filter lists.
enum DeviceFilterKind : u32 {
    DEVICE_FILTER_HID,
    DEVICE_FILTER_PCSC,
    DEVICE_FILTER_SCSI,
    DEVICE_FILTER_COUNT,
};

struct DeviceInitConfig {
    u32 configId;       // part of the names of the shared device table and the device mutexes
    char appName[64];   // names the file that pins device paths to slots; empty for none
    u32 transportMask;  // the transports to search
    VidPidFilter include[DEVICE_FILTER_COUNT];
    VidPidFilter exclude[DEVICE_FILTER_COUNT];
};
