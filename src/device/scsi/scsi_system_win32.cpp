#include <algorithm>

#include "common/os/win32.h"
#include "device/scsi/scsi_system.h"

#include <winioctl.h>
// This needs the one above.
#include <ntddscsi.h>

namespace {

struct PassThroughWithSense {
    SCSI_PASS_THROUGH_DIRECT command;
    ULONG alignment;
    decltype(ScsiOutcome::sense) sense;
};
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 44 && offsetof(PassThroughWithSense, sense) == 48);

constexpr UCHAR kTargetId = 1;
constexpr UCHAR kSenseLength = 24;

u32 PassThrough(KvHandle file, const ScsiRequest& request, ScsiOutcome* outcome) {
    const bool reads = !request.dataIn.empty();
    const ByteSpan data = reads ? request.dataIn : request.dataOut;

    PassThroughWithSense record{};
    SCSI_PASS_THROUGH_DIRECT& command = record.command;
    command.Length = sizeof(command);
    command.TargetId = kTargetId;
    command.CdbLength = static_cast<UCHAR>(request.cdb.size());
    std::ranges::copy(request.cdb, command.Cdb);
    command.SenseInfoLength = kSenseLength;
    command.SenseInfoOffset = offsetof(PassThroughWithSense, sense);
    command.TimeOutValue = request.timeoutSeconds;
    command.DataIn = reads ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
    command.DataBuffer = data.empty() ? nullptr : const_cast<u8*>(data.data());
    command.DataTransferLength = Size32(data);

    u32 returned = 0;
    KV_TRY(deviceSystem.IoControl(file, IOCTL_SCSI_PASS_THROUGH_DIRECT, BytesOf(record), MutableBytesOf(record),
                                  &returned));
    *outcome = {command.ScsiStatus, command.DataTransferLength, record.sense};
    return 0;
}

}  // namespace

ScsiSystem scsiSystem = {PassThrough};
