#include "slot/client.h"

#include "common/library.h"
#include "common/os/system.h"
#include "common/spin_lock.h"

SlotFunctionList SlotClientList;

namespace {

volatile u32 clientLock;
u32 clientCount;

u32 LoadList() {
    SlotClientList.cbSize = sizeof(SlotClientList);
    SlotClientList.version = SLOT_FUNCTION_LIST_VERSION;
    const u32 result = SlotGetFunctionList(&SlotClientList);
    if (result != 0) SlotClientList.cbSize = 0;
    return result;
}

// A stop that fails keeps the count, so that it can be tried again.
u32 ReleaseClient() {
    const SpinGuard guard(clientLock, KvGetCurrentProcessId());
    if (clientCount == 0) return 0;
    if (clientCount == 1) {
        KV_TRY(CallSlotLibFinal());
        SlotClientList.cbSize = 0;
    }
    --clientCount;
    return 0;
}

}  // namespace

u32 SlotClientInit() {
    const SpinGuard guard(clientLock, KvGetCurrentProcessId());
    if (SlotClientList.cbSize == 0) KV_TRY(LoadList());
    if (clientCount == 0) KV_TRY(CallSlotLibInit());
    ++clientCount;
    return 0;
}

u32 SlotClientFinal() {
    const u32 result = ReleaseClient();
    KvLibFinal();
    return result;
}
