/*
 * Brings the SKF layer up once and takes it down again, with one spin lock around both so that a
 * start and a stop cannot interleave. The library and the Slot client come first, then the handle
 * lists, the events and the cipher setting. `started` is set last, so a start that failed can be
 * tried again.
 */
#include "skf/runtime.h"

#include "common/library.h"
#include "common/os/system.h"
#include "common/spin_lock.h"
#include "config/profile_hooks.h"
#include "skf/events.h"
#include "skf/handles.h"
#include "slot/client.h"

namespace {

volatile u32 startLock;
bool started;
SkfSoftCipherConfig softCipher;

u32 ReadSoftCipherConfig() {
    const ProfileConfig* config = nullptr;
    KV_TRY(GetConfig(&config));
    if (!config) return SLOT_E_INVALID_PARAM;
    softCipher = {config->devAuthAlgId, (config->devAuthAlgId & (SGD_SM1 | SGD_SSF33)) == 0};
    return 0;
}

void Stop() {
    SkfStopEvents();
    SkfDestroyHandleLists();
    SlotClientFinal();
}

}  // namespace

u32 SkfInitialize() {
    const SpinGuard guard(startLock, KvGetCurrentProcessId());
    if (started) return 0;
    KV_TRY(KvLibInit());
    if (const u32 result = SlotClientInit(); result != 0) {
        KvLibFinal();
        return result;
    }

    // Armed only now, because Stop also ends the Slot client, which has to be running by then.
    ScopeExit undo(Stop);
    KV_TRY(SkfCreateHandleLists());
    KV_TRY(SkfStartEvents());
    KV_TRY(ReadSoftCipherConfig());
    undo.Dismiss();
    started = true;
    return 0;
}

void SkfTeardown() {
    const SpinGuard guard(startLock, KvGetCurrentProcessId());
    if (std::exchange(started, false)) Stop();
}

const SkfSoftCipherConfig& SkfGetSoftCipherConfig() {
    return softCipher;
}
