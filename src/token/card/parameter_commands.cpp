#include "token/card/parameter_commands.h"

#include <algorithm>

#include <kvtoken/token_objects.h>

#include "common/byte_cursor.h"
#include "device/device_manager.h"
#include "token/card/capabilities.h"
#include "token/card/hooks.h"
#include "token/card/status.h"
#include "token/driver/pin.h"

namespace {

constexpr u32 kSerialLen = 12;
constexpr u16 kFeatureBlobId = 0x868E;
constexpr u16 kInitTokenWord = 0x3E5D;

constexpr u32 kPinInfoLen = 4;
constexpr u32 kLongPinInfoLen = 6;
constexpr u32 kPinTriesAt = 3;
constexpr u32 kPinStateAt = 4;
constexpr u8 kPinStateMask = 0x03;
constexpr std::array<u8, 2> kDevicePinName = {0x84, 0x1A};
// These old models report the state of a PIN too.
constexpr u16 kFirstPinStateModel = 0xD014;
constexpr u16 kLastPinStateModel = 0xD016;

// P1 of the screen command.
constexpr u8 kScreenSet = 2;
constexpr u8 kScreenGet = 3;

u32 ReportsPinState(u32 slot, bool* reports) {
    u16 version = 0;
    CosChipInfo chip{};
    KV_TRY(CosGetVersion(slot, &version));
    KV_TRY(CosGetChipInfo(slot, &chip));
    *reports = version >= kCosVersion200 || (chip.vendorId == kMakerVendorId && chip.productId >= kFirstPinStateModel &&
                                             chip.productId <= kLastPinStateModel);
    return 0;
}

// For a value that is put together in the command itself.
Apdu ParameterHeader(CosTag tag, size_t valueLen) {
    return Apdu(Ins::Parameter).U8(static_cast<u8>(tag)).U8(valueLen);
}

}  // namespace

Apdu ParameterApdu(CosTag tag, ByteSpan value) {
    return ParameterHeader(tag, value.size()).Put(value);
}

u32 CosQueryParameter(u32 slot, Route route, CosTag tag, ByteSpan request, u32 minLen, Bytes* value) {
    CardAnswer answer;
    KV_TRY(ParameterApdu(tag, request).Send(slot, route, &answer));
    ByteReader reader(answer);
    const u8 answerTag = reader.U8();
    const ByteSpan field = reader.Take(reader.U8());
    if (!reader.Ok() || answerTag != static_cast<u8>(tag) || field.size() < minLen) return COS_E_BAD_ANSWER;
    value->assign(field.begin(), field.end());
    return 0;
}

u32 CosGetAtr(u32 slot, u8* out, u32* len) {
    Bytes atr(kDevMaxAnswer);
    u32 length = 0;
    KV_TRY(DevMgrReset(slot, atr.data(), &length));
    return CosCopyAnswer(ByteSpan(atr).first(length), out, len);
}

u32 CosGetSerialTlv(u32 slot, Bytes* serial) {
    return CosQueryParameter(slot, Route::Plain, CosTag::Serial, Bytes(kSerialLen), 1, serial);
}

u32 CosReadFeatureBlob(u32 slot, MutableByteSpan blob) {
    Apdu command = ParameterHeader(CosTag::Features, 3 * sizeof(u16));
    CardAnswer answer;
    KV_TRY(command.U16(kFeatureBlobId).U16(0).U16(blob.size()).Send(slot, Route::Plain, &answer));
    ByteReader reader(answer);
    reader.Read(blob);
    return reader.Ok() ? 0 : COS_E_BAD_ANSWER;
}

u32 CosGetPinInfo(u32 slot, u32 reference, u32* maxTries, u32* triesLeft, u32* state) {
    bool withState = false;
    KV_TRY(ReportsPinState(slot, &withState));
    Bytes request(withState ? kLongPinInfoLen : kPinInfoLen);
    request[0] = static_cast<u8>(reference);
    if (reference == kDevicePinReference) std::ranges::copy(kDevicePinName, request.begin());

    Bytes value;
    const u32 minLen = (withState ? kPinStateAt : kPinTriesAt) + 1;
    const u32 result = CosQueryParameter(slot, Route::Plain, CosTag::PinInfo, request, minLen, &value);
    if (result == CardStatus(Sw::NoSuchPin)) return 0;
    KV_TRY(result);
    *maxTries = value[kPinTriesAt] >> 4U;
    *triesLeft = value[kPinTriesAt] & 0xFU;
    if (withState) *state = value[kPinStateAt] & kPinStateMask;
    return 0;
}

u32 CosGetSignTimeout(u32 slot, u32* seconds) {
    Bytes value;
    KV_TRY(CosQueryParameter(slot, Route::Plain, CosTag::GetSignTimeout, Bytes(sizeof(u16)), sizeof(u16), &value));
    *seconds = ByteReader(value).U16Be();
    return 0;
}

u32 CosSetSignTimeout(u32 slot, u32 seconds) {
    return ParameterHeader(CosTag::SetSignTimeout, sizeof(u16)).U16(seconds).Send(slot, Route::Secure);
}

u32 CosGetProtectKeyInfo(u32 slot, SlotProtectKeyInfo* info) {
    Bytes value;
    KV_TRY(CosQueryParameter(slot, Route::Plain, CosTag::ProtectKeyInfo, Bytes(sizeof(*info)), sizeof(*info), &value));
    *info = ByteReader(value).Read<SlotProtectKeyInfo>();
    return 0;
}

u32 CosUpdateProtectKey(u32 slot, ByteSpan data) {
    return ParameterApdu(CosTag::UpdateProtectKey, data).Send(slot, Route::Secure);
}

u32 CosInitTokenPlain(u32 slot, u8* resp, u32* respLen) {
    return ParameterHeader(CosTag::InitToken, sizeof(u16)).U16(kInitTokenWord).Send(slot, Route::Secure, resp, respLen);
}

u32 CosInitTokenChangePin(u32 slot, ByteSpan initialPin, ByteSpan newPin, u8* resp, u32* respLen) {
    SecretArray<SLOT_MAX_PIN_LEN> oldDigest;
    SecretArray<SLOT_MAX_PIN_LEN> newDigest;
    u32 oldLen = Size32(oldDigest);
    u32 newLen = Size32(newDigest);
    KV_TRY(CallHook(CosHookTable.DigestPin, slot, initialPin.data(), Size32(initialPin), oldDigest.data(), &oldLen));
    KV_TRY(CallHook(CosHookTable.DigestPin, slot, newPin.data(), Size32(newPin), newDigest.data(), &newLen));
    if (oldLen != newLen) return SLOT_E_INVALID_PARAM;

    SecretArray<UINT8_MAX> change;
    u32 changeLen = Size32(change);
    KV_TRY(CallHook(CosHookTable.BuildChangePin, slot, kUserPinReference, oldDigest.data(), oldLen, newDigest.data(),
                    newLen, change.data(), &changeLen));
    Apdu command = ParameterHeader(CosTag::InitToken, 2 * sizeof(u16) + changeLen);
    command.U16(kInitTokenWord).U16(changeLen).Put({change.data(), changeLen});
    return command.Send(slot, Route::Secure, resp, respLen);
}

u32 CosGetList(u32 slot, CosList list, CardAnswer* values) {
    return Apdu(Ins::Screen, kScreenGet, static_cast<u8>(list)).Send(slot, Route::Plain, values);
}

u32 CosSetListValue(u32 slot, CosList list, u32 value) {
    return Apdu(Ins::Screen, kScreenSet, static_cast<u8>(list)).U8(value).Send(slot, Route::Plain);
}
