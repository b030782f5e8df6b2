// Stands in for hid.dll. The device handle is the client's end of the key's pipe.
#include <windows.h>
extern "C" {
#include <hidsdi.h>
}

#include <cstring>
#include <vector>

#include "sim/standins/machine_view.h"

namespace {

using sim::protocol::Operation;

// Threads may share a handle, but a pipe carries one exchange at a time.
SRWLOCK& LockOf(HANDLE device) {
    constexpr size_t kHandleStep = 4;
    static std::array<SRWLOCK, 251> locks{};
    return locks[reinterpret_cast<uintptr_t>(device) / kHandleStep % locks.size()];
}

bool Transact(HANDLE device, std::vector<uint8_t>& request, std::vector<uint8_t>& reply) {
    const auto attempt = [&] {
        DWORD size = 0;
        return TransactNamedPipe(device, request.data(), request.size(), reply.data(), reply.size(), &size, nullptr);
    };
    // CreateFile opens a pipe for reading bytes, so the first exchange on a handle is refused.
    DWORD mode = PIPE_READMODE_MESSAGE;
    AcquireSRWLockExclusive(&LockOf(device));
    const bool done = attempt() || (SetNamedPipeHandleState(device, &mode, nullptr, nullptr) && attempt());
    ReleaseSRWLockExclusive(&LockOf(device));
    return done;
}

BOOLEAN Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

BOOLEAN Call(HANDLE device, Operation operation, void* buffer, size_t size) {
    if (!buffer || size > sim::protocol::kLongestBuffer) return Fail(ERROR_INVALID_PARAMETER);
    std::vector<uint8_t> request(1 + size, static_cast<uint8_t>(operation));
    std::memcpy(request.data() + 1, buffer, size);

    uint32_t error = 0;
    std::vector<uint8_t> reply(sizeof error + size);
    if (!Transact(device, request, reply)) {
        return Fail(GetLastError() == ERROR_INVALID_HANDLE ? ERROR_INVALID_HANDLE : ERROR_DEVICE_NOT_CONNECTED);
    }
    std::memcpy(&error, reply.data(), sizeof error);
    if (error != 0) return Fail(error);
    if (operation != Operation::SetFeature) std::memcpy(buffer, reply.data() + sizeof error, size);
    return TRUE;
}

}  // namespace

extern "C" {

void NTAPI HidD_GetHidGuid(GUID* guid) {
    *guid = sim::kHidInterfaceClass;
}

BOOLEAN NTAPI HidD_GetAttributes(HANDLE device, HIDD_ATTRIBUTES* attributes) {
    uint32_t deviceId = 0;
    if (!Call(device, Operation::GetAttributes, &deviceId, sizeof deviceId)) return FALSE;
    *attributes = {sizeof *attributes, HIWORD(deviceId), LOWORD(deviceId), 0};
    return TRUE;
}

BOOLEAN NTAPI HidD_SetFeature(HANDLE device, void* report, ULONG size) {
    return Call(device, Operation::SetFeature, report, size);
}

BOOLEAN NTAPI HidD_GetFeature(HANDLE device, void* report, ULONG size) {
    return Call(device, Operation::GetFeature, report, size);
}

}  // extern "C"
