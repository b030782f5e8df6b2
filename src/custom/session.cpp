#include "custom/session.h"

#include "common/library.h"
#include "common/os/shared_memory.h"
#include "common/os/system.h"
#include "common/text.h"
#include "config/profile_config.h"

namespace {

constexpr u32 kCustomerMemorySize = 0xD400;

// Only the Slot library's start and stop touch it.
KvShmHandle* customerMemory = nullptr;

u32 CustOpenSharedMemory() {
    const ProfileConfig* config = nullptr;
    KV_TRY(GetProfileConfig(&config));
    char name[64];
    KvSnPrintfA(name, sizeof(name), "DEA76A9A-9638-4262-9648-9DFC468CE45A_%08X", config->customerCode);
    return KvShmCreateOrOpenLocal(name, kCustomerMemorySize, &customerMemory);
}

// The bank's test for a service is the common library's.
KvServiceContext CustIsServiceProcess() {
    return KvIsServiceContext(nullptr);
}

}  // namespace

u32 KV_API CustOnLibInit() {
    if (customerMemory) return 0;
    KV_TRY(KvLibInit());
    const u32 result = CustOpenSharedMemory();
    if (result != 0) KvLibFinal();
    return result;
}

u32 KV_API CustOnLibFinal() {
    if (!customerMemory) return KV_E_NOT_OPEN;
    KV_TRY(KvShmClose(customerMemory));
    customerMemory = nullptr;
    KvLibFinal();
    return 0;
}

u32 KV_API CustGetNoUiMode(u32* noUi) {
    if (!noUi) return KV_E_INVALID_PARAM;
    *noUi = CustIsServiceProcess() == KV_SERVICE;
    return 0;
}

u32 KV_API CustCheckRemoteSession() {
    return KvIsRemoteSession() ? SLOT_E_REMOTE_SESSION : 0;
}
