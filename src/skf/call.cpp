/*
 * Holds the parts from which the frame of an SKF call is built: the mapping of results to SAR
 * codes, the scoped token lock, and the checks that a handle still means what it meant when it was
 * made. SkfLockToken joins them in a fixed order, first the lock, then the handle, then the
 * attach. The container check then asks the token by name whether the same object is still there.
 */
#include "skf/call.h"

namespace {

constexpr u32 kSarFacility = 0x0A;
constexpr u32 kAuthenticationBlocked = DEV_E_CARD_STATUS | 0x6983;
constexpr u32 kSecurityStatusNotSatisfied = DEV_E_CARD_STATUS | 0x6982;

// Callers know these codes, and know that everything else is SAR_FAIL. A short output is SAR_BUFFER_TOO_SMALL whichever
// layer found it, for callers loop on that with the length that came back.
constexpr std::pair<u32, u32> kSarCodes[] = {
    {SLOT_E_PIN_BLOCKED, SAR_PIN_LOCKED},
    {kAuthenticationBlocked, SAR_PIN_LOCKED},
    {kSecurityStatusNotSatisfied, SAR_EXT_SECURITY_STATE},
    {SLOT_E_NOT_SUPPORTED, SAR_NOTSUPPORTYETERR},
    {SLOT_E_BAD_HANDLE, SAR_INVALIDHANDLEERR},
    {SLOT_E_INVALID_PARAM, SAR_INVALIDPARAMERR},
    {DEV_E_NOT_INITIALISED, SAR_NOTINITIALIZEERR},
    {SLOT_E_NO_KEY_SLOT, SAR_MEMORYERR},
    {SLOT_E_KEY_TIMEOUT, SAR_TIMEOUTERR},
    {KV_E_BAD_LENGTH, SAR_INDATALENERR},
    {KV_E_BAD_DATA, SAR_INDATAERR},
    {KV_E_BUFFER_TOO_SMALL, SAR_BUFFER_TOO_SMALL},
    {SLOT_E_BUFFER_TOO_SMALL, SAR_BUFFER_TOO_SMALL},
};

}  // namespace

u32 SkfMapError(u32 result) {
    // A code with 0x0A in its top byte is already a SAR code and passes unchanged, so mapping a
    // result twice does no harm.
    if (result == SAR_OK || result >> 24 == kSarFacility) return result;
    for (const auto& [internal, sar] : kSarCodes) {
        if (result == internal) return sar;
    }
    // Tested after the table, so a code listed there keeps its own entry.
    return SLOT_IS_WRONG_PIN(result) ? SAR_PIN_INCORRECT : SAR_FAIL;
}

SkfLockWord::~SkfLockWord() {
    if (slot_ != 0) CallSlotUnlock(slot_);
}

u32 SkfLockWord::Acquire(SlotId slot, u32 timeoutMs) {
    KV_TRY(CallSlotLockTimeout(slot, timeoutMs));
    // Set only after the lock is taken, so the destructor does not unlock after a failed Acquire.
    slot_ = slot;
    return 0;
}

u32 SkfReadDeviceId(SlotId slot, SkfDeviceId& id) {
    u32 length = Size32(id);
    return CallSlotGetParamEx(slot, SLOT_PARAM_TYPE_ATTACH_NONCE, id.data(), &length);
}

u32 SkfCheckDeviceId(const SkfRecord& record) {
    SkfDeviceId id{};
    KV_TRY(SkfReadDeviceId(record.slot, id));
    return id == record.deviceId ? 0 : SAR_DEVICE_REMOVED;
}

u32 SkfLockToken(SkfLockWord& lock, HANDLE handle, const SkfRecord& record, u32 timeoutMs) {
    // If a later check fails the lock stays with the caller's SkfLockWord until its scope ends;
    // SkfCloseObject relies on this when the key was replaced.
    KV_TRY(lock.Acquire(record.slot, timeoutMs));
    // The thread that held the token may have closed the handle.
    if (SkfResolveHandle(handle).get() != &record) return SAR_INVALIDHANDLEERR;
    return SkfCheckDeviceId(record);
}

u32 SkfCheckSameObject(const SkfContainerRecord& container) {
    SlotCntHandle found = 0;
    const u32 result = CallSlotCntFind(container.app, container.name.c_str(), &found);
    // A container deleted and made again under the same name can be found with another id. Other
    // errors pass through, as they don't show that the object is gone.
    if (result == SLOT_E_CNT_NOT_FOUND || (result == 0 && found != container.cnt)) return SAR_INVALIDHANDLEERR;
    return result;
}

u32 SkfGetCosType(SlotId slot, u32& cosType) {
    TokenInfo info{};
    KV_TRY(CallSlotGetTokenInfo(slot, &info));
    cosType = info.cosType;
    return 0;
}
