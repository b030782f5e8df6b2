// Finding keys, connecting to them, and what is done to a key as a whole.
#include <algorithm>

#include "common/endian.h"
#include "common/hex.h"
#include "common/output.h"
#include "common/text.h"
#include "skf/call.h"
#include "skf/device_list.h"
#include "skf/runtime.h"

namespace {

// sizeof counts the terminator, which is taken off here: 7 characters, after which the 8 digits
// begin.
constexpr size_t kPrefixLength = sizeof(kDeviceNamePrefix) - 1;

// A character that is no digit counts as 0.
u32 SkfParseDeviceName(const char* name, SlotId& slot) {
    // The length is checked before anything is converted: exactly 15 characters, so that 8 are
    // left after the prefix and fill the 4 bytes of a slot.
    if (KvStrLenA(name) != kDeviceNameSize - 1 || !std::string_view(name).starts_with(kDeviceNamePrefix)) {
        return SAR_INVALIDPARAMERR;
    }
    std::array<u8, sizeof(slot)> bytes{};
    KvHexToBytes(name + kPrefixLength, bytes.data());
    // The first digits are the highest, as %08X prints them: KVTOKEN0000000A gives the bytes 00 00
    // 00 0A and so slot 10.
    slot = LoadBe<u32>(bytes.data());
    return 0;
}

// Tells a real slot number from one that SkfParseDeviceName made up by reading other characters as
// 0. It looks only behind the prefix, so the name must have passed that function first.
bool HasOnlyDigits(std::string_view name) {
    return name.find_first_not_of("0123456789ABCDEFabcdef", kPrefixLength) == std::string_view::npos;
}

// An absent key is no error: the call returns 0 with present false. Other results mean that the
// list could not be read, and then present is left as it was.
u32 FindKey(SlotId slot, bool& present) {
    SkfSlotList slots;
    KV_TRY(slots.Refresh(SLOT_LIST_PRESENT));
    present = std::ranges::count(slots.Ids(), slot) != 0;
    return 0;
}

}  // namespace

ULONG DEVAPI SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize) {
    return SkfReturn([&]() -> u32 {
        KV_TRY(SkfInitialize());
        if (!pulSize) return SAR_INVALIDPARAMERR;
        SkfSlotList slots;
        KV_TRY(slots.Refresh(bPresent ? SLOT_LIST_PRESENT : SLOT_LIST_ALL));

        std::string names;
        for (const SlotId slot : slots.Ids()) {
            std::array<char, kDeviceNameSize> name{};
            KvSnPrintfA(name.data(), Size32(name), "%s%08X", kDeviceNamePrefix, slot);
            // All 16 bytes go in, terminator included, so the names are already separated. Two
            // keys make 32 bytes, and the empty name that closes the list makes 33. Without keys
            // the list stays empty and has no closing byte either.
            names.append(name.data(), name.size());
        }
        if (!names.empty()) names.push_back('\0');
        return KvGetArrayOut(names.data(), Size32(names), szNameList, AsU32(pulSize), sizeof(char));
    });
}

ULONG DEVAPI SKF_ConnectDev(LPCSTR szName, DEVHANDLE* phDev) {
    return SkfReturn([&]() -> u32 {
        KV_TRY(SkfInitialize());
        if (!phDev) return SAR_INVALIDPARAMERR;
        SkfDeviceRecord device;
        KV_TRY(SkfParseDeviceName(szName, device.slot));
        bool present = false;
        // The name alone proves nothing about the key, so its presence is checked before the
        // device id is read from it.
        KV_TRY(FindKey(device.slot, present));
        if (!present) return SAR_EXT_DEVICE_NOT_FOUND;
        KV_TRY(SkfReadDeviceId(device.slot, device.deviceId));
        return SkfNewHandle(device, phDev);
    });
}

ULONG DEVAPI SKF_GetDevState(LPCSTR szDevName, ULONG* pulDevState) {
    return SkfReturn([&]() -> u32 {
        KV_TRY(SkfInitialize());
        SlotId slot = 0;
        KV_TRY(SkfParseDeviceName(szDevName, slot));
        // This has to follow the parsing, which has established the length and the prefix that
        // HasOnlyDigits relies on.
        if (!HasOnlyDigits(szDevName) || !pulDevState) return SAR_INVALIDPARAMERR;
        bool present = false;
        KV_TRY(FindKey(slot, present));
        *pulDevState = present ? DEV_PRESENT_STATE : DEV_ABSENT_STATE;
        return 0;
    });
}

ULONG DEVAPI SKF_SetLabel(DEVHANDLE hDev, LPCSTR szLabel) {
    if (!szLabel || KvStrLenA(szLabel) > TOKEN_MAX_LABEL_LEN) return SAR_NAMELENERR;
    return SkfCall<SkfDeviceRecord>(hDev, [&](const auto& dev) { return CallSlotChangeLabel(dev.slot, szLabel); });
}

ULONG DEVAPI SKF_LockDev(DEVHANDLE hDev, ULONG ulTimeOut) {
    return SkfReturn([&]() -> u32 {
        const auto device = SkfFind<SkfDeviceRecord>(hDev);
        if (!device) return SAR_INVALIDHANDLEERR;
        SkfLockWord lock;
        KV_TRY(SkfLockToken(lock, hDev, *device, ulTimeOut));
        lock.Keep();
        // Counted only once the lock is held, since SKF_UnlockDev gives back just what TakeLock
        // finds counted here.
        device->AddLock();
        return 0;
    });
}

// Whatever has become of the key, its lock can be given back: the calling thread's own, counted as given back once,
// so that a disconnect later gives back none again. A thread without one gives back nothing.
ULONG DEVAPI SKF_UnlockDev(DEVHANDLE hDev) {
    const auto device = SkfFind<SkfDeviceRecord>(hDev);
    if (!device) return SAR_INVALIDHANDLEERR;
    if (device->TakeLock()) CallSlotUnlock(device->slot);
    return SAR_OK;
}

ULONG DEVAPI SKF_Transmit(DEVHANDLE hDev, const BYTE* pbCommand, ULONG ulCommandLen, BYTE* pbData, ULONG* pulDataLen) {
    // A handle of any kind will do, not only that of a device, because the slot is read from the
    // common base record.
    const SkfRef<SkfRecord> record = SkfResolveHandle(hDev);
    if (!record) return SAR_INVALIDHANDLEERR;
    return SkfMapError(CallSlotSendApdu(record->slot, pbCommand, ulCommandLen, pbData, AsU32(pulDataLen)));
}

ULONG DEVAPI SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen) {
    return SkfCall<SkfDeviceRecord>(hDev, [&](const auto& dev) -> u32 {
        if (!pbRandom || ulRandomLen == 0) return SAR_INVALIDPARAMERR;
        return CallSlotGenRand(dev.slot, pbRandom, ulRandomLen);
    });
}
