// The three ways in which mass-storage keys frame an exchange. An empty command only receives.
#pragma once

#include "device/system/device_file.h"
#include "device/transport.h"

// Class 1: a write, then reads until the status frames give way to the answer.
u32 ScsiExchangeKvKey(const DeviceFile& file, ByteSpan command, ByteWriter& answer);
// Class 2: a write and a read.
u32 ScsiExchangeGmCapiDfs(const DeviceFile& file, ByteSpan command, ByteWriter& answer);
// Class 5: a single pass-through that begins in the command block, with the status word in the sense data. It cannot
// wait for an answer without sending a command, so it refuses a PollCommand with DEV_E_INVALID_PARAM.
u32 ScsiExchangeDirect(const DeviceFile& file, ByteSpan command, ByteWriter& answer);

bool ScsiTestUnitReady(const DeviceFile& file);
