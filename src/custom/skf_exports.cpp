// The two SKF functions that the bank supplies.
#include <algorithm>

#include "common/text.h"
#include "skf/call.h"
#include "skf/close.h"
#include "skf/key_import.h"

namespace {

constexpr u8 kPinTries = 6;

}  // namespace

ULONG DEVAPI SKF_ImportECCKeyPair(HCONTAINER hContainer, ENVELOPEDKEYBLOB* pEnvelopedKeyBlob) {
    if (!pEnvelopedKeyBlob) return SAR_INVALIDPARAMERR;
    // The bank's envelopes may name SM1 where they mean SM4. The caller's blob is only read: it may lie in read-only
    // memory.
    const u32 given = pEnvelopedKeyBlob->ulSymmAlgID;
    return SkfImportECCKeyPair(hContainer, pEnvelopedKeyBlob, given == SGD_SM1_ECB ? SGD_SMS4_ECB : given);
}

ULONG DEVAPI SKF_InitDev(DEVHANDLE hDev, LPCSTR szLabel) {
    return SkfCall<SkfDeviceRecord>(hDev, [&](const auto& dev) -> u32 {
        // A label that does not fit keeps its whole length, for which the Slot layer refuses it.
        SlotInitInfo info{.initType = SLOT_INIT_PLAIN, .text2Len = KvStrLenA(szLabel), .retryCount = kPinTries};
        std::copy_n(szLabel, std::min(info.text2Len, SLOT_INIT_TEXT_SIZE), info.text2);
        KV_TRY(CallSlotInitToken(dev.slot, &info));
        SkfCloseApplications(dev);
        return 0;
    });
}
