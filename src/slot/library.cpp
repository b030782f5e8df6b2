// The counted start and stop of the Slot library.
#include "common/library.h"

#include "common/os/system.h"
#include "common/spin_lock.h"
#include "device/device_manager.h"
#include "slot/attach.h"
#include "slot/call.h"
#include "ui/client.h"
#include "ui/requests.h"

namespace {

constexpr u32 kServerPathSize = 260;

// Outside callers and the in-process client start and stop the library from any thread.
volatile u32 startLock;
u32 startCount;

u32 ChooseNoUiMode(const ProfileConfig& config) {
    u32 noUi = config.noUi;
    return CallOptionalHook(SlotHookTable.GetNoUiMode, &noUi) == 0 ? noUi : config.noUi;
}

void StartUi(const ProfileConfig& config) {
    SlotNoUiMode = ChooseNoUiMode(config);
    if (SlotNoUiMode != 0) return;
    char path[kServerPathSize] = {};
    const bool hasPath = KvWideToAnsi(config.uiServerPath, path, sizeof(path)) && path[0] != '\0';
    UIInit(config.device.configId, hasPath ? path : nullptr);
}

void StopUi() {
    if (!UiIsOff()) UIFinal();
}

u32 Start() {
    KV_TRY(KvLibInit());
    ScopeExit stopCommon(KvLibFinal);
    const ProfileConfig* config = nullptr;
    KV_TRY(GetConfig(&config));

    StartUi(*config);
    ScopeExit stopUi(StopUi);
    ScopeExit stopDevices(DevMgrFinal);
    KV_TRY(DevMgrInit(&config->device));
    KV_TRY(CallOptionalHook(SlotHookTable.OnLibInit));

    stopDevices.Dismiss();
    stopUi.Dismiss();
    stopCommon.Dismiss();
    return 0;
}

// Once the bank's hook has agreed to the stop.
u32 Stop() {
    SlotIds open;
    KV_TRY(open.List(SLOT_LIST_PRESENT));
    for (const SlotId slot : open.Span()) DetachSlotToken(slot, Notify::No, kDetachedByUs);
    StopUi();
    const u32 result = DevMgrFinal();
    KvLibFinal();
    return result;
}

}  // namespace

u32 KV_API SlotLibInit() {
    const SpinGuard guard(startLock);
    if (startCount == 0) KV_TRY(Start());
    ++startCount;
    return 0;
}

// A last stop that the bank's hook refuses leaves the library started, so that it can be tried again.
u32 KV_API SlotLibFinal() {
    const SpinGuard guard(startLock);
    if (startCount == 0) return KV_E_NOT_STARTED;
    if (startCount == 1) KV_TRY(CallOptionalHook(SlotHookTable.OnLibFinal));
    return --startCount == 0 ? Stop() : 0;
}
