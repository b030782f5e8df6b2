#include "token/driver/protect_key.h"

#include <chrono>

#include "common/endian.h"
#include "common/os/local_time.h"
#include "common/text.h"
#include "token/card/parameter_commands.h"
#include "token/confirmation.h"
#include "token/fs/fs_context.h"

static_assert(sizeof(SlotProtectKeyInfo) == 24);

namespace {

KvDateTime LocalNow() {
    const auto now = std::chrono::system_clock::now();
    const auto midnight = std::chrono::floor<std::chrono::days>(now);
    const std::chrono::year_month_day date(midnight);
    const std::chrono::hh_mm_ss clock(now - midnight);
    KvDateTime time{};
    time.year = static_cast<u16>(static_cast<int>(date.year()));
    time.month = static_cast<u16>(static_cast<unsigned>(date.month()));
    time.day = static_cast<u16>(static_cast<unsigned>(date.day()));
    time.hour = static_cast<u16>(clock.hours().count());
    time.minute = static_cast<u16>(clock.minutes().count());
    time.second = static_cast<u16>(clock.seconds().count());
    KvShiftToLocalTime(time);
    return time;
}

// What the key is to say about the new protection key: the next number, and when it came.
u32 PrependNextVersion(u32 slot, SecretBytes& data) {
    SlotProtectKeyInfo info{};
    KV_TRY(CosGetProtectKeyInfo(slot, &info));
    StoreBe<u32>(info.counter, LoadBe<u32>(info.counter) + 1);
    StoreBe<u32>(info.marker, kCustomerVelm);
    const KvDateTime now = LocalNow();
    char text[sizeof(info.time) + 1] = {};
    KvSnPrintfA(text, sizeof(text), "%04d%02d%02d%02d%02d%02d", now.year, now.month, now.day, now.hour, now.minute,
                now.second);
    std::copy_n(text, sizeof(info.time), info.time);
    const ByteSpan bytes = BytesOf(info);
    data.insert(data.begin(), bytes.begin(), bytes.end());
    return 0;
}

}  // namespace

u32 KV_API DrvGetProtectKeyInfo(u32 slot, SlotProtectKeyInfo* info) {
    return CosGetProtectKeyInfo(slot, info);
}

u32 KV_API DrvUpdateProtectKey(u32 slot, const SlotProtectKeyRequest* request) {
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetFsContext(slot, &fs));
    if (fs->customerCode != kCustomerVelm) return SLOT_E_NOT_SUPPORTED;
    if (!request->data || request->dataLen > UINT8_MAX) return SLOT_E_INVALID_PARAM;
    SecretBytes data(request->data, request->data + request->dataLen);
    if (request->kind == SLOT_PROTECT_KEY_VERSIONED && fs->identity.cosVersion >= kCosVersion200) {
        KV_TRY(PrependNextVersion(slot, data));
    }

    Confirmation confirmation(slot, UI_OP_UPDATE_PROTECT_KEY);
    KV_TRY(confirmation.Open());
    const u32 sent = CosUpdateProtectKey(slot, data);
    if (!AsksWithCount(sent)) return confirmation.Finish(sent, {Sw::ConfirmPinChange});
    confirmation.SetValue(StatusCount(sent));
    return confirmation.Wait();
}
