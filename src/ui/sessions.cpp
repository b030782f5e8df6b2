// The notices that stay on the screen while the key works or waits for its button.
#include <algorithm>
#include <new>

#include "common/secret.h"
#include "ui/client.h"
#include "ui/requests.h"
#include "ui/run_request.h"

namespace {

// Some callers mark a record that they do not have with this instead of NULL.
constexpr uintptr_t kInvalidRecord = 0xFFFFFFFF;

void FreeRecord(UICommandRecord* rec) {
    KvSecureZero(rec, sizeof(*rec));
    delete rec;
}
using RecordPtr = Owned<UICommandRecord, FreeRecord>;

template <class Payload>
u32 OpenSession(u32 kind, const UiInfoRecord* info, const Payload* payload, UICommandRecord** out) {
    if (!out) return SLOT_E_INVALID_PARAM;
    *out = nullptr;
    if (UiIsOff()) return 0;
    if (!info || !payload) return SLOT_E_INVALID_PARAM;

    RecordPtr rec(new (std::nothrow) UICommandRecord{});
    if (!rec) return KV_E_NO_MEMORY;
    KV_TRY(UiInitRequest(*rec, kind, *info));
    if (kind == UI_KIND_KEYGEN_NOTICE) {
        // A session of its own: the same thread shows a confirmation while this notice is up. Thread ids are even.
        ++rec->sessionKey;
        ++rec->threadId;
    }
    std::ranges::copy(BytesOf(*payload), rec->payload.bytes);
    if (!UIPrepareCommand(rec.get())) return SLOT_E_UI_FAILED;
    *out = rec.release();
    return 0;
}

template <class Payload>
u32 UpdateSession(UICommandRecord* rec, const Payload* payload) {
    if (UiIsOff()) return 0;
    if (!rec || !payload) return SLOT_E_INVALID_PARAM;
    std::ranges::copy(BytesOf(*payload), rec->payload.bytes);
    return UICommitCommand(rec) ? 0 : SLOT_E_UI_FAILED;
}

}  // namespace

u32 UiOpenConfirmSession(const UiInfoRecord* info, const UIConfirmPayload* payload, UICommandRecord** out) {
    return OpenSession(UI_KIND_CONFIRM_ON_KEY, info, payload, out);
}

u32 UiUpdateConfirmSession(UICommandRecord* rec, const UIConfirmPayload* payload) {
    return UpdateSession(rec, payload);
}

u32 UiOpenProgressSession(const UiInfoRecord* info, const u32* payload, UICommandRecord** out) {
    return OpenSession(UI_KIND_KEYGEN_NOTICE, info, payload, out);
}

u32 UiUpdateProgressSession(UICommandRecord* rec, const u32* payload) {
    return UpdateSession(rec, payload);
}

u32 UiCloseSession(UICommandRecord** rec) {
    if (UiIsOff()) return 0;
    if (!rec || !*rec || reinterpret_cast<uintptr_t>(*rec) == kInvalidRecord) return SLOT_E_BAD_HANDLE;
    const RecordPtr owned(std::exchange(*rec, nullptr));
    return UICloseCommand(owned.get()) ? 0 : SLOT_E_UI_FAILED;
}
