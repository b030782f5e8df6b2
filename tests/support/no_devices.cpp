// The transports' system tables in the native build: a machine in which nothing can be found, until a KeyRig is made.
#include "device/hid/hid_system.h"
#include "device/pcsc/pcsc_system.h"
#include "device/scsi/scsi_system.h"

DeviceSystem deviceSystem = {
    .ListInterfaces = [](const DeviceGuid&) { return std::vector<DeviceInterface>(); },
    .Open = [](const char*, DeviceAccess) -> KvHandle { return nullptr; },
    .GetPinnedPath = [](const char*, u32) { return std::string(); },
};
HidSystem hidSystem = {.GetHidGuid = [] { return DeviceGuid{}; }};
PcscSystem pcscSystem = {.EstablishContext = [](PcscContext*) -> u32 { return kPcscServiceStopped; }};
ScsiSystem scsiSystem = {};
