#include "common/os/sync.h"

#include "common/os/object_name.h"
#include "common/os/security.h"
#include "common/text.h"

namespace {

u32 ResultOf(BOOL succeeded) {
    return succeeded ? 0 : LastError();
}

// Takes the outcome of a create call that has just returned.
u32 TakeCreated(HANDLE object, bool* createdNew, KvHandle* out) {
    if (createdNew) *createdNew = object && GetLastError() != ERROR_ALREADY_EXISTS;
    *out = object;
    return object ? 0 : LastError();
}

}  // namespace

u32 KvMutexCreateNamed(KvScope scope, const char* name, bool* createdNew, KvHandle* out) {
    if (!out) return KV_E_INVALID_PARAM;
    const bool named = KvStrLenA(name) != 0;
    char fullName[kObjectNameSize];
    if (named) KV_TRY(KvBuildMutexName(scope, name, fullName, sizeof(fullName)));

    OpenSecurity security(OpenSecurity::Inherit::No);
    SetLastError(0);
    KV_TRY(TakeCreated(CreateMutexA(security.Attributes(), FALSE, named ? fullName : nullptr), createdNew, out));
    KvSetLowIntegrityLabel(*out);
    return 0;
}

u32 KvMutexCreate(const char* name, KvHandle* out) {
    return KvMutexCreateNamed(KvScope::Local, name, nullptr, out);
}

u32 KvMutexOpenNamed(KvScope scope, const char* name, KvHandle* out) {
    if (KvStrLenA(name) == 0 || !out) return KV_E_INVALID_PARAM;
    char fullName[kObjectNameSize];
    KV_TRY(KvBuildMutexName(scope, name, fullName, sizeof(fullName)));
    *out = OpenMutexA(SYNCHRONIZE, FALSE, fullName);
    return *out ? 0 : KV_E_MUTEX_NOT_FOUND;
}

u32 KvMutexRelease(KvHandle mutex) {
    return mutex ? ResultOf(ReleaseMutex(mutex)) : KV_E_INVALID_PARAM;
}

u32 KvHandleWait(KvHandle h, u32 ms) {
    if (!h) return KV_E_INVALID_PARAM;
    switch (WaitForSingleObject(h, ms)) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED: return 0;
        case WAIT_TIMEOUT: return KV_E_TIMEOUT;
        default: return KV_E_WAIT_FAILED;
    }
}

u32 KvHandleClose(KvHandle h) {
    return h ? ResultOf(CloseHandle(h)) : KV_E_INVALID_PARAM;
}

u32 KvEventCreate(KvScope scope, const char* name, bool* createdNew, KvHandle* out) {
    if (!out || !createdNew) return KV_E_INVALID_PARAM;
    *out = nullptr;
    const bool named = KvStrLenA(name) != 0;
    char fullName[kEventNameSize];
    if (named) KV_TRY(KvBuildEventName(scope, name, fullName, sizeof(fullName)));

    OpenSecurity security(OpenSecurity::Inherit::Yes);
    SetLastError(0);
    KV_TRY(TakeCreated(CreateEventA(security.Attributes(), TRUE, FALSE, named ? fullName : nullptr), createdNew, out));
    if (named) KvSetLowIntegrityLabel(*out);
    return 0;
}

u32 KvEventWait(KvHandle event, u32 ms) {
    switch (WaitForSingleObject(event, ms)) {
        case WAIT_OBJECT_0: return 0;
        case WAIT_TIMEOUT: return KV_E_TIMEOUT;
        default: return LastError();
    }
}

u32 KvEventSet(KvHandle event) {
    return ResultOf(SetEvent(event));
}

u32 KvEventReset(KvHandle event) {
    return ResultOf(ResetEvent(event));
}

u32 KvEventClose(KvHandle event) {
    return ResultOf(CloseHandle(event));
}
