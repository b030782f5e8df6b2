// Device parameters, and the odd jobs that are asked for by a parameter's id.
#include "common/byte_cursor.h"
#include "common/output.h"
#include "slot/call.h"
#include "slot/fingerprint.h"
#include "slot/hash.h"
#include "slot/pin_cache.h"

namespace {

// The value of SLOT_PARAM_FINGERPRINT_PIN has the PIN type in its top byte, and the driver's value in its lowest.
constexpr u32 kFingerprintTypeShift = 24;

u32 SetMultiAppParam(SlotId slot, SlotParamExId id, ByteSpan data) {
    if (id == SLOT_PARAM_DWORD && data.size() < sizeof(u32)) return SLOT_E_INVALID_PARAM;
    if (id == SLOT_PARAM_BUFFER && data.empty()) return SLOT_E_INVALID_PARAM;
    TokenLease token;
    KV_TRY(token.Acquire(slot));
    if (!IsMultiApp(*token)) return SLOT_E_NOT_SUPPORTED;
    if (id == SLOT_PARAM_DWORD) return token->driver.SetParamDword(slot, ByteReader(data).U32Le());
    if (id == SLOT_PARAM_BUFFER) return token->driver.SetParamBuffer(slot, data.data(), Size32(data));
    return token->driver.SetParamTrigger(slot);
}

u32 SetDriverParam(SlotId slot, SlotParamExId id, ByteSpan data, u32 value) {
    TokenLease token;
    KV_TRY(token.Acquire(slot));
    return token->driver.SetParamEx(slot, id, data.data(), Size32(data), value);
}

u32 SetContainerParam(const CntRef& ref, SlotParamExId id, ByteSpan data, u32 value) {
    Bytes request(sizeof(ref.app) + sizeof(ref.index));
    ByteWriter(request).U32Le(ref.app).U32Le(ref.index);
    request.insert(request.end(), data.begin(), data.end());
    return SetDriverParam(ref.slot, id, request, value);
}

u32 RaiseChanged(SlotId slot) {
    TokenLease token;
    KV_TRY(token.Acquire(slot));
    return token->driver.NotifyChange(slot, SLOT_EVENT_CHANGED);
}

u32 GetTokenParams(const TokenContext& token, u8* out, u32* len) {
    TokenParamBlock block{};
    if (*len < sizeof(block)) return SLOT_E_BUFFER_TOO_SMALL;
    KV_TRY(token.driver.GetParamEx(token.slotId, &block));
    return KvGetBytesOut(BytesOf(block), out, len);
}

u32 GetHashedData(const TokenContext& token, SlotHashHandle hash, u8* out, u32* len) {
    HashRecord* record = nullptr;
    KV_TRY(FindHashRecord(token, hash, &record));
    return KvGetBytesOut(RetainedData(*record), out, len);
}

}  // namespace

u32 KV_API SlotGetParam(SlotId slot, SlotDeviceParam* param) {
    TokenLease token;
    KV_TRY(AcquireInSession(token, slot));
    if (!param) return SLOT_E_INVALID_PARAM;
    return token->driver.GetParam(slot, param);
}

u32 KV_API SlotSetParam(SlotId slot, const SlotDeviceParam* param) {
    TokenLease token;
    KV_TRY(AcquireInSession(token, slot));
    if (!param) return SLOT_E_INVALID_PARAM;
    return token->driver.SetParam(slot, param);
}

u32 KV_API SlotGetParamEx(SlotId slot, u32 type, void* out, u32* len, u32 value) {
    TokenLease token;
    KV_TRY(AcquireInSession(token, slot));
    if (!len) return SLOT_E_INVALID_PARAM;
    auto* bytes = static_cast<u8*>(out);
    if (type == SLOT_PARAM_TYPE_TOKEN) return GetTokenParams(*token, bytes, len);
    if (type == SLOT_PARAM_TYPE_HASHED_DATA) return GetHashedData(*token, value, bytes, len);
    if (type == SLOT_PARAM_TYPE_ATTACH_NONCE && value == 0) return KvGetBytesOut(token->attachNonce, bytes, len);
    return SLOT_E_INVALID_PARAM;
}

u32 KV_API SlotSetParamEx(u32 handle, SlotParamExId id, const void* data, u32 len, u32 value) {
    KV_TRY(CheckSession());
    const CntRef ref(handle);
    const ByteSpan bytes(static_cast<const u8*>(data), data ? len : 0);
    switch (id) {
        case SLOT_PARAM_CLEAR_PIN_CACHE: return SlotCachePinClr(handle);
        case SLOT_PARAM_DWORD:
        case SLOT_PARAM_TRIGGER:
        case SLOT_PARAM_BUFFER: return SetMultiAppParam(ref.slot, id, bytes);
        case SLOT_PARAM_RESET_PIN_STATE: return ResetPinState(handle);
        case SLOT_PARAM_FINGERPRINT_PIN:
            return SetFingerprintPinParam(handle, value >> kFingerprintTypeShift, static_cast<u8>(value));
        case SLOT_PARAM_DRIVER_WORD: return SetDriverParam(handle, id, bytes, value);
        case SLOT_PARAM_CERT_VALIDITY: return SetContainerParam(ref, id, bytes, value);
        case SLOT_PARAM_RAISE_CHANGED: return RaiseChanged(ref.slot);
        default: return SLOT_E_INVALID_PARAM;
    }
}
