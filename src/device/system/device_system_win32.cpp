#include <bit>

#include "common/os/system.h"
#include "common/os/win32.h"
#include "common/text.h"
#include "device/system/device_system.h"

#include <cfgmgr32.h>
#include <setupapi.h>
#include <shlobj.h>

static_assert(kErrorBadCommand == ERROR_BAD_COMMAND && kErrorCrc == ERROR_CRC &&
              kErrorGenFailure == ERROR_GEN_FAILURE && kErrorNotSupported == ERROR_NOT_SUPPORTED &&
              kErrorInvalidParameter == ERROR_INVALID_PARAMETER && kErrorSemTimeout == ERROR_SEM_TIMEOUT &&
              kErrorNullContextHandle == RPC_X_SS_IN_NULL_CONTEXT);

namespace {

constexpr size_t kDriverKeySize = 256;

std::optional<DeviceInterface> DescribeInterface(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& data) {
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return std::nullopt;

    std::vector<char> buffer(size);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    detail->cbSize = sizeof(*detail);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, &device)) return std::nullopt;

    const auto path = std::span(buffer).subspan(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath));
    return DeviceInterface{std::string(FieldText(path)), device.DevInst};
}

std::vector<DeviceInterface> ListInterfaces(const DeviceGuid& interfaceClass) {
    const auto guid = std::bit_cast<GUID>(interfaceClass);
    HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return {};
    const ScopeExit destroySet([set] { SetupDiDestroyDeviceInfoList(set); });

    std::vector<DeviceInterface> interfaces;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data); ++index) {
        if (auto found = DescribeInterface(set, data)) interfaces.push_back(std::move(*found));
    }
    return interfaces;
}

bool GetParentNode(DeviceNode node, DeviceNode* parent) {
    DEVINST found = 0;
    if (CM_Get_Parent(&found, node, 0) != CR_SUCCESS) return false;
    *parent = found;
    return true;
}

bool GetDriverKey(DeviceNode node, std::string* driverKey) {
    char text[kDriverKeySize] = {};
    ULONG size = sizeof(text);
    if (CM_Get_DevNode_Registry_PropertyA(node, CM_DRP_DRIVER, nullptr, text, &size, 0) != CR_SUCCESS) return false;
    *driverKey = FieldText(text);
    return true;
}

bool GetInstanceId(DeviceNode node, std::string* instanceId) {
    char text[MAX_DEVICE_ID_LEN] = {};
    if (CM_Get_Device_IDA(node, text, sizeof(text), 0) != CR_SUCCESS) return false;
    *instanceId = FieldText(text);
    return true;
}

KvHandle Open(const char* path, DeviceAccess access) {
    const DWORD rights = access == DeviceAccess::ReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
    HANDLE file = CreateFileA(path, rights, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

void Close(KvHandle file) {
    CloseHandle(file);
}

u32 IoControl(KvHandle file, u32 code, ByteSpan in, MutableByteSpan out, u32* returned) {
    DWORD count = 0;
    if (!DeviceIoControl(file, code, const_cast<u8*>(in.data()), Size32(in), out.data(), Size32(out), &count,
                         nullptr)) {
        return LastError();
    }
    *returned = count;
    return 0;
}

std::string GetPinnedPath(const char* appName, u32 slot) {
    wchar_t folder[MAX_PATH] = {};
    wchar_t name[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, folder, CSIDL_APPDATA, TRUE)) return {};
    if (MultiByteToWideChar(CP_ACP, 0, appName, -1, name, MAX_PATH) == 0) return {};
    const std::wstring file = std::wstring(folder) + L'\\' + name;

    char16_t section[sizeof("DEVICE32")];
    KvSnPrintfW(section, Size32(section), u"DEVICE%02u", slot);
    char16_t widePath[MAX_PATH] = {};
    GetPrivateProfileStringW(AsWide(section), L"Path", L"", AsWide(widePath), MAX_PATH, file.c_str());

    char path[MAX_PATH];
    return KvWideToAnsi(widePath, path, sizeof(path)) ? path : "";
}

}  // namespace

DeviceSystem deviceSystem = {ListInterfaces, GetParentNode, GetDriverKey, GetInstanceId,
                             Open,           Close,         IoControl,    GetPinnedPath};
