// Objects: files whose ids give them a class, and the parts of container keys.
#include "common/output.h"
#include "slot/call.h"

namespace {

// The fields of a SlotObjectHandle.
constexpr u32 kClassShift = 28;
constexpr u32 kAppShift = 20;
constexpr u32 kIdMask = (1U << kAppShift) - 1;
constexpr u32 kExtendedIdMask = (1U << kClassShift) - 1;

constexpr u32 kLastPlainClass = 7;
constexpr u32 kExtendedClass = 9;
// In the id of a data object or a secret key: it is the vendor's kind of that.
constexpr u32 kVendorIdBit = 0x10000;

bool HasVendorKind(u32 objectClass) {
    return objectClass == SLOT_OBJECT_DATA || objectClass == SLOT_OBJECT_SECRET_KEY;
}

bool IsObjectClass(u32 objectClass) {
    return objectClass <= SLOT_OBJECT_SECRET_KEY || HasVendorKind(objectClass ^ SLOT_OBJECT_VENDOR);
}

}  // namespace

u32 KV_API SlotObjectList(SlotAppHandle app, u32 which, u32* ids, u32* count) {
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    if (!count) return SLOT_E_INVALID_PARAM;
    IdList listed{};
    u32 listedCount = Size32(listed);
    KV_TRY(token->driver.ObjectList(ref.slot, ref.app, which, listed.data(), &listedCount));
    return KvGetArrayOut(listed.data(), listedCount, ids, count, sizeof(*ids));
}

u32 KV_API SlotObjectFilter(SlotAppHandle app, u32 objectClass, u32* ids, u32* count) {
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    if (!ids || !count) return SLOT_E_INVALID_PARAM;
    return token->driver.ObjectFilter(ref.slot, ref.app, objectClass, ids, count);
}

u32 KV_API SlotObjectRead(SlotAppHandle app, u32 id, u8* out, u32* len) {
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    if (!len) return SLOT_E_INVALID_PARAM;
    return token->driver.ObjectRead(ref.slot, ref.app, id, out, len);
}

u32 KV_API SlotObjectWrite(SlotAppHandle app, u32 id, const u8* data, u32 len) {
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    if (!Given(data, len)) return SLOT_E_INVALID_PARAM;
    return token->driver.ObjectWrite(ref.slot, ref.app, id, data, len);
}

u32 KV_API SlotObjectCreate(SlotAppHandle app, u32 objectClass, u32 size, u32* id) {
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    if (!IsObjectClass(objectClass) || !id) return SLOT_E_INVALID_PARAM;
    return token->driver.ObjectCreate(ref.slot, ref.app, objectClass, size, id);
}

u32 KV_API SlotObjectDelete(SlotAppHandle app, u32 id) {
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    return token->driver.ObjectDelete(ref.slot, ref.app, id);
}

u32 KV_API SlotObjectGetKeyPairId(SlotCntHandle cnt, u32 keySpec, u32* pubId, u32* privId, u32* certId) {
    const CntRef ref(cnt);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    if (keySpec == 0 ? !IsMultiApp(*token) : !IsKeySpec(keySpec)) return SLOT_E_INVALID_PARAM;
    return token->driver.ObjectGetKeyPairId(ref.slot, ref.app, ref.index, keySpec, pubId, privId, certId);
}

u32 KV_API SlotObjectGetCntHandle(SlotAppHandle app, u32 id, SlotCntHandle* cnt, u32* keySpec) {
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    u32 index = 0;
    KV_TRY(token->driver.ObjectGetCntHandle(ref.slot, ref.app, id, &index, keySpec));
    SetIfGiven(cnt, ref.CntHandle(index));
    return 0;
}

u32 KV_API SlotObjectGetHandle(SlotAppHandle app, u32 type, u32 id, SlotObjectHandle* out) {
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    if (!out) return SLOT_E_INVALID_PARAM;
    if (!IsMultiApp(*token)) return SLOT_E_NOT_SUPPORTED;
    if (type != SLOT_OBJECT_TYPE_EXTENDED) return SLOT_E_INVALID_PARAM;
    *out = (kExtendedClass << kClassShift) | (ref.app << kAppShift) | (id & kExtendedIdMask);
    return 0;
}

u32 KV_API SlotObjectParseHandle(SlotId slot, SlotObjectHandle object, u32* type, u32* id, SlotAppHandle* app) {
    TokenLease token;
    KV_TRY(token.Acquire(slot));
    if (!IsMultiApp(*token)) return SLOT_E_NOT_SUPPORTED;
    const u32 objectClass = object >> kClassShift;
    if (objectClass == kExtendedClass) {
        SetIfGiven(type, SLOT_OBJECT_TYPE_EXTENDED);
        SetIfGiven(id, object & kExtendedIdMask);
    } else if (objectClass <= kLastPlainClass) {
        const bool ofVendor = HasVendorKind(objectClass) && (object & kVendorIdBit);
        SetIfGiven(type, ofVendor ? objectClass | SLOT_OBJECT_VENDOR : objectClass);
        SetIfGiven(id, object & kIdMask);
    } else {
        return SLOT_E_INVALID_PARAM;
    }
    SetIfGiven(app, AppRef(slot, object >> kAppShift).AppHandle());
    return 0;
}
