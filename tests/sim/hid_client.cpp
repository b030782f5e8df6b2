#include "tests/sim/hid_client.h"

extern "C" {
#include <hidsdi.h>
}
#include <cfgmgr32.h>
#include <setupapi.h>

#include "sim/usb/wire.h"

std::vector<HidInterface> ListHidInterfaces() {
    GUID hid;
    HidD_GetHidGuid(&hid);
    const HDEVINFO set = SetupDiGetClassDevsA(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    std::vector<HidInterface> found;
    SP_DEVICE_INTERFACE_DATA data{sizeof data};
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hid, index, &data); ++index) {
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr);
        sim::Bytes buffer(size);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
        detail->cbSize = sizeof *detail;
        SP_DEVINFO_DATA device{sizeof device};
        SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, &device);

        DEVINST parent = 0;
        char driverKey[256] = {};
        ULONG keySize = sizeof driverKey;
        CM_Get_Parent(&parent, device.DevInst, 0);
        CM_Get_DevNode_Registry_PropertyA(parent, CM_DRP_DRIVER, nullptr, driverKey, &keySize, 0);
        found.push_back({detail->DevicePath, driverKey});
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

sim::OwnedHandle OpenHidInterface(const std::string& path) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    return sim::OwnedHandle(file == INVALID_HANDLE_VALUE ? nullptr : file);
}

sim::Bytes ExchangeOverHid(HANDLE device, const sim::Bytes& command) {
    constexpr size_t kHeader = 3;
    constexpr size_t kStep = 8;
    constexpr uint8_t kPlainFrame = 4;
    constexpr uint8_t kReadId = 34;

    const size_t id = (kHeader + command.size() + kStep - 1) / kStep;
    const size_t pad = id * kStep - kHeader - command.size();
    sim::Bytes frame = sim::wire::Join({sim::wire::Low(id), sim::wire::Low(pad), kPlainFrame}, command);
    frame.resize(id * kStep);
    if (!HidD_SetFeature(device, frame.data(), frame.size())) return {};

    frame.assign(kReadId * kStep, kReadId);
    if (!HidD_GetFeature(device, frame.data(), frame.size())) return {};
    frame.resize(frame[0] * kStep - frame[1]);
    return {frame.begin() + kHeader, frame.end()};
}
