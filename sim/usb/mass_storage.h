// The key's side of the three mass-storage framings, one SCSI pass-through at a time. Handles come from Key::Open.
#pragma once

#include <array>

#include "sim/usb/key.h"

namespace sim {

enum class ScsiFraming {
    KvKey,      // class 1: a write and reads, with status frames
    GmCapiDfs,  // class 2: a write and a read
    // Class 5: CLA INS P1 in the command block, the rest as data out, the status word in the sense data.
    // Data comes in only for the short command 00 C0 00, which fetches that of the last answer, and for a reset.
    InCommandBlock,
};

struct ScsiResult {
    uint32_t error = kSuccess;  // of the pass-through request itself
    uint8_t status = 0;         // 2 (check condition) for a malformed command, with the sense data
    size_t transferred = 0;
    std::array<uint8_t, 18> sense{};
};

class MassStorageDevice {
public:
    MassStorageDevice(Key& key, ScsiFraming framing) : key_(key), framing_(framing) {}

    // Behind IOCTL_SCSI_GET_ADDRESS.
    IoResult GetAddress(Handle handle, OutBuffer address) const;
    // Behind IOCTL_SCSI_PASS_THROUGH_DIRECT with data out and data in. Either takes TEST UNIT READY.
    ScsiResult Write(Handle handle, ByteView cdb, ByteView data);
    ScsiResult Read(Handle handle, ByteView cdb, OutBuffer data);

private:
    ScsiResult WriteKvKey(ByteView cdb, ByteView data);
    ScsiResult WriteGmCapiDfs(ByteView cdb, ByteView data);
    ScsiResult WriteInCommandBlock(ByteView cdb, ByteView data);
    ScsiResult ReadKvKey(ByteView cdb, OutBuffer data);
    ScsiResult ReadGmCapiDfs(ByteView cdb, OutBuffer data);
    ScsiResult ReadInCommandBlock(ByteView cdb, OutBuffer data);
    ScsiResult Deliver(Bytes block, OutBuffer data) const;

    Key& key_;
    ScsiFraming framing_;
    HeldAnswer held_{key_};
};

}  // namespace sim
