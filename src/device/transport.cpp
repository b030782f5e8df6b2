#include "device/transport.h"

#include "device/device_id.h"
#include "device/driver/driver_transports.h"
#include "device/hid/hid_transport.h"
#include "device/pcsc/pcsc_transport.h"
#include "device/scsi/scsi_transport.h"

u32 DevMgrGetTransportOps(u32 type, TransportOps* ops) {
    switch (type) {
        case DEV_TRANSPORT_HID: *ops = HidGetOps(); return 0;
        case DEV_TRANSPORT_PCSC: *ops = PcscGetOps(); return 0;
        case DEV_TRANSPORT_SCSI: *ops = ScsiGetOps(); return 0;
        case DEV_TRANSPORT_GUID_DRIVER: *ops = GuidDevGetOps(); return 0;
        case DEV_TRANSPORT_MWDEV: *ops = MwdevGetOps(); return 0;
        default: *ops = {}; return DEV_E_INVALID_PARAM;
    }
}

u32 DevNothingToDo() {
    return 0;
}

u32 DevCloseHandle(TransportHandle* handle) {
    if (!handle) return DEV_E_INVALID_PARAM;
    delete handle;
    return 0;
}

bool DevReadDriverKey(DeviceNode usbNode, FoundDevice& device) {
    if (!deviceSystem.GetDriverKey(usbNode, &device.driverKey)) return false;
    DeviceNode composite = 0;
    if (DevCompositeInterface(device.path) && deviceSystem.GetParentNode(usbNode, &composite)) {
        deviceSystem.GetDriverKey(composite, &device.driverKey);
    }
    return true;
}

u32 DevAppendData(ByteWriter& answer, ByteSpan data) {
    return answer.Put(data).Ok() ? 0 : DEV_E_BAD_FRAME;
}

u32 DevAppendResponse(ByteWriter& answer, ByteSpan dataAndStatus) {
    if (dataAndStatus.size() < sizeof(u16)) return DEV_E_BAD_FRAME;
    ByteReader reader(dataAndStatus);
    KV_TRY(DevAppendData(answer, reader.Take(dataAndStatus.size() - sizeof(u16))));
    return CardStatus(reader.U16Be());
}
