// One SCSI command, passed through the storage driver to the device.
#pragma once

#include "device/system/device_system.h"

inline constexpr size_t kMaxCdbSize = 16;

struct ScsiRequest {
    ByteSpan cdb;  // at most kMaxCdbSize bytes
    u32 timeoutSeconds = 0;
    // At most one of the two is not empty.
    ByteSpan dataOut{};
    MutableByteSpan dataIn{};
};

struct ScsiOutcome {
    u8 status = 0;
    u32 transferred = 0;
    std::array<u8, 32> sense{};
};

struct ScsiSystem {
    // 0 or a Windows error. A command that the device refused is 0, with a status that is not.
    u32 (*PassThrough)(KvHandle file, const ScsiRequest& request, ScsiOutcome* outcome);
};

extern ScsiSystem scsiSystem;
