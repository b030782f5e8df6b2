// Containers and their certificates.
#include <string>

#include "common/output.h"
#include "slot/call.h"
#include "slot/name_list.h"

namespace {

constexpr u32 kCntNameListSize = kMaxListedIds * (SLOT_MAX_CNT_NAME_LEN + 1) + 1;

bool IsDeletion(u32 what) {
    const u32 keySpecs = what & (SLOT_DELETE_EXCHANGE | SLOT_DELETE_SIGNATURE);
    const u32 parts = what - keySpecs;
    if (parts == SLOT_DELETE_PUBLIC_PART || parts == SLOT_DELETE_PRIVATE_PART) return IsKeySpec(keySpecs);
    return (what & ~SLOT_DELETE_CONTAINER) == 0;
}

}  // namespace

u32 KV_API SlotCntFind(SlotAppHandle app, const char* name, SlotCntHandle* out) {
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    if (!IsName(name, SLOT_MAX_CNT_NAME_LEN) || !out) return SLOT_E_INVALID_PARAM;
    *out = 0;
    u32 index = 0;
    KV_TRY(token->driver.CntFind(ref.slot, ref.app, name, &index));
    *out = ref.CntHandle(index);
    return 0;
}

u32 KV_API SlotCntCreate(SlotAppHandle app, const char* name, SlotCntHandle* out) {
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    if (!IsName(name, SLOT_MAX_CNT_NAME_LEN) || !out) return SLOT_E_INVALID_PARAM;
    *out = 0;
    KV_TRY(CallOptionalHook(SlotHookTable.BeforeCntCreate, app, name));
    u32 index = 0;
    KV_TRY(token->driver.CntCreate(ref.slot, ref.app, name, &index));
    *out = ref.CntHandle(index);
    return 0;
}

u32 KV_API SlotCntDelete(SlotCntHandle cnt, u32 what) {
    const CntRef ref(cnt);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    if (!IsDeletion(what)) return SLOT_E_INVALID_PARAM;
    return token->driver.CntDelete(ref.slot, ref.app, ref.index, what);
}

u32 KV_API SlotCntList(SlotAppHandle app, SlotCntHandle* out, u32* count) {
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    if (!count) return SLOT_E_INVALID_PARAM;
    IdList ids{};
    u32 listed = Size32(ids);
    KV_TRY(token->driver.CntList(ref.slot, ref.app, ids.data(), &listed));
    for (u32& id : std::span(ids).first(listed)) id = ref.CntHandle(id);
    return KvGetArrayOut(ids.data(), listed, out, count, sizeof(*out));
}

u32 KV_API SlotCntListName(SlotAppHandle app, char* out, u32* len) {
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    if (!len) return SLOT_E_INVALID_PARAM;
    std::string names(kCntNameListSize, '\0');
    u32 used = Size32(names);
    KV_TRY(token->driver.CntListName(ref.slot, ref.app, names.data(), &used));
    names.resize(used);
    return HandOutNameList(names, out, len);
}

u32 KV_API SlotCntGetInfo(SlotCntHandle cnt, CntInfoRecord* info) {
    const CntRef ref(cnt);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    if (!info) return SLOT_E_INVALID_PARAM;
    return token->driver.CntGetInfo(ref.slot, ref.app, ref.index, info);
}

u32 KV_API SlotCntWriteCert(SlotCntHandle cnt, u32 keySpec, const u8* cert, u32 len) {
    const CntRef ref(cnt);
    TokenLease token;
    KV_TRY(AcquireInSession(token, ref.slot));
    if (!IsKeySpec(keySpec) || !Given(cert, len)) return SLOT_E_INVALID_PARAM;
    token->driver.NotifyChange(ref.slot, SLOT_EVENT_CERT_WRITING);
    KV_TRY(token->driver.CntWriteCert(ref.slot, ref.app, ref.index, keySpec, cert, len));
    KV_TRY(CallOptionalHook(SlotHookTable.AfterCntWriteCert, cnt, keySpec, cert, len));
    token->driver.NotifyChange(ref.slot, SLOT_EVENT_CERT_WRITTEN);
    token->driver.NotifyChange(ref.slot, SLOT_EVENT_CHANGED);
    return 0;
}

u32 KV_API SlotCntReadCert(SlotCntHandle cnt, u32 keySpec, u8* out, u32* len) {
    const CntRef ref(cnt);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    if (!IsKeySpec(keySpec) || !len) return SLOT_E_INVALID_PARAM;
    CntInfoRecord info{};
    KV_TRY(token->driver.CntGetInfo(ref.slot, ref.app, ref.index, &info));
    const CntKeyInfo& pair = KeyInfoOf(info, keySpec);
    if (!(pair.parts & SLOT_PART_CERT) || pair.certLen == 0) return SLOT_E_NO_CERT;
    KV_TRY(KvClaimOutput(pair.certLen, out, len, SLOT_E_BUFFER_TOO_SMALL));
    return out ? token->driver.CntReadCert(ref.slot, ref.app, ref.index, keySpec, out, len) : 0;
}
