#include "skf/close.h"

#include <algorithm>

#include "skf/call.h"

namespace {

// Only hashes and session keys take up room on the token.
u32 ReleaseOnToken(const SkfRecord& record) {
    const SkfHandleTag tag = SkfTagOf(record.handle);
    if (tag == SkfHandleTag::Hash) CallSlotHashRelease(static_cast<const SkfHashRecord&>(record).hash);
    if (tag != SkfHandleTag::SessionKey) return 0;
    const SlotSKeyHandle& key = static_cast<const SkfSessionKeyRecord&>(record).tokenKey;
    return CallSlotSKeyDestroy(key.cnt, key.keyId);
}

u32 CloseOnToken(const SkfRecord& record) {
    if (SkfTagOf(record.handle) != SkfHandleTag::Application) return ReleaseOnToken(record);
    return CallSlotAppClose(static_cast<const SkfApplicationRecord&>(record).app);
}

// Only the thread that took a lock can give it back. Another thread holds the token now only because a dialog of the
// locker has let it go; its handle stays open, so that it can give its locks back after the dialog.
u32 CheckLocksAreOurs(const SkfRecord& record) {
    if (SkfTagOf(record.handle) != SkfHandleTag::Device) return 0;
    return static_cast<const SkfDeviceRecord&>(record).LockedByAnotherThread() ? SAR_FAIL : 0;
}

// The caller holds the token.
void GiveBackLocks(SkfDeviceRecord& device) {
    while (device.TakeLock()) CallSlotUnlock(device.slot);
}

// A handle that the token refuses to close stays open. One whose key is gone is just forgotten: by now its ids may
// name the objects of another attach.
u32 SkfCloseObject(HANDLE handle, std::initializer_list<SkfHandleTag> kinds) {
    return SkfReturn([&]() -> u32 {
        const SkfRef<SkfRecord> record = SkfResolveHandle(handle);
        if (!record || std::ranges::count(kinds, SkfTagOf(record->handle)) == 0) return SAR_INVALIDHANDLEERR;
        SkfLockWord lock;
        const u32 locked = SkfLockToken(lock, handle, *record);
        const bool attached = locked == 0;
        if (attached) KV_TRY(CheckLocksAreOurs(*record));
        if (attached) KV_TRY(CloseOnToken(*record));

        const std::vector<SkfRef<SkfRecord>> closed = SkfTakeRecord(*record);
        for (const SkfRef<SkfRecord>& owned : closed) {
            if (attached && owned != record) ReleaseOnToken(*owned);
        }
        if (closed.empty()) return SAR_INVALIDHANDLEERR;
        // Another key in the slot means that the holds of this one went when it was detached; what this thread holds
        // now is of the new key.
        const bool replaced = locked == SAR_DEVICE_REMOVED;
        if (SkfTagOf(record->handle) == SkfHandleTag::Device && !replaced) {
            GiveBackLocks(static_cast<SkfDeviceRecord&>(*record));
        }
        return 0;
    });
}

}  // namespace

void SkfCloseMatching(SkfHandleTag tag, const SkfRecord& attach, const std::function<bool(const SkfRecord&)>& matches) {
    const auto chosen = [&](const SkfRecord& record) {
        return record.slot == attach.slot && record.deviceId == attach.deviceId && matches(record);
    };
    for (const SkfRef<SkfRecord>& record : SkfTakeRecords(tag, chosen)) ReleaseOnToken(*record);
}

void SkfCloseApplications(const SkfRecord& attach) {
    SkfCloseMatching(SkfHandleTag::Application, attach, [](const SkfRecord& /*open*/) { return true; });
}

ULONG DEVAPI SKF_DisConnectDev(DEVHANDLE hDev) {
    return SkfCloseObject(hDev, {SkfHandleTag::Device});
}

ULONG DEVAPI SKF_CloseApplication(HAPPLICATION hApplication) {
    return SkfCloseObject(hApplication, {SkfHandleTag::Application});
}

ULONG DEVAPI SKF_CloseContainer(HCONTAINER hContainer) {
    return SkfCloseObject(hContainer, {SkfHandleTag::Container});
}

ULONG DEVAPI SKF_CloseHandle(HANDLE hHandle) {
    using enum SkfHandleTag;
    return SkfCloseObject(hHandle, {Hash, SessionKey, Mac, Agreement});
}
