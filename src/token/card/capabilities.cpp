#include "token/card/capabilities.h"

#include <algorithm>

#include "common/byte_cursor.h"
#include "token/card/features.h"
#include "token/card/hooks.h"
#include "token/card/parameter_commands.h"
#include "token/card/status.h"
#include "token/slot_data.h"

namespace {

// CosCapsCache::valid
constexpr u32 kCapsValid = 1;
constexpr u32 kChipInfoValid = 2;
constexpr u32 kMediaIdValid = 4;
// In CosCapsCache::deviceSetting.
constexpr u16 kSettingKnown = 0x8000;

// The flag byte of the capabilities.
constexpr u8 kFlagSm2AltOrder = 0x01;
constexpr u8 kFlagEnvelope = 0x02;
constexpr u8 kFlagBit6 = 0x40;
constexpr u8 kFlagGenKeyOption = 0x80;

constexpr u32 kCapsLen = 10;  // later keys add the kind of their file system
constexpr u32 kDefaultFsKind = 5;
constexpr u32 kSizesLen = 8;
constexpr u32 kChipInfoLen = 28;
constexpr u32 kShortChipInfoLen = 20;
constexpr std::array<u8, 2> kVersionRequest = {0x02, 0x01};
constexpr u32 kVersionTries = 3;

u32 GetCache(u32 slot, CosCapsCache** cache) {
    if (DevMgrGetSlotData(slot, SLOT_DATA_CAPS, cache) == 0) return 0;
    return DevMgrMakeSlotData(slot, SLOT_DATA_CAPS, cache);
}

// A key may offer more than the channel carries.
u16 PieceSize(u16 offered) {
    return std::min<u16>(offered, kMaxCommandData);
}

u32 ReadCapabilities(u32 slot, CosCapsCache& caps) {
    u16 version = 0;
    KV_TRY(CosGetVersion(slot, &version));
    const Bytes request(version >= kCosVersion205 ? kCapsLen + 1 : kCapsLen);
    Bytes value;
    KV_TRY(CosQueryParameter(slot, Route::Plain, CosTag::Capabilities, request, kCapsLen, &value));

    ByteReader reader(value);
    caps.maxResponse = PieceSize(reader.U16Be());
    caps.maxCommand = PieceSize(reader.U16Be());
    if (caps.maxResponse == 0 || caps.maxCommand == 0) return COS_E_BAD_ANSWER;
    caps.capsByte4 = reader.U8();
    reader.Read(caps.fs.capsBytes);
    const u8 flags = reader.U8();
    caps.fs.fsKind = reader.Remaining() != 0 ? reader.U8() : kDefaultFsKind;
    caps.fs.sm2AltOrder = (flags & kFlagSm2AltOrder) != 0;
    caps.fs.flagBit6 = (flags & kFlagBit6) != 0;
    if (flags & kFlagGenKeyOption) caps.fs.capsBytes[3] |= CosFsCaps::kGenKeyOption;

    const u32 envelope = (flags & kFlagEnvelope) != 0;
    return DevMgrSetParam(slot, DEV_PARAM_ENVELOPE, &envelope, sizeof(envelope));
}

u32 ReadSizes(u32 slot, CosFsCaps& caps) {
    Bytes value;
    KV_TRY(CosQueryParameter(slot, Route::Plain, CosTag::Sizes, Bytes(kSizesLen), kSizesLen, &value));
    ByteReader reader(value);
    caps.b3Value1 = reader.U32Be();
    caps.fsDataSize = reader.U32Be();
    caps.b3Read = 1;
    return 0;
}

u32 ReadVersion(u32 slot, u16* version) {
    Bytes value;
    u32 result = 0;
    // A key that has just been plugged in may not be ready for its first command.
    for (u32 tries = 0; tries < kVersionTries; ++tries) {
        result = CosQueryParameter(slot, Route::Plain, CosTag::Version, kVersionRequest, sizeof(u16), &value);
        if (result != CardStatus(Sw::Retry) && result != CardStatus(Sw::BadFrame)) break;
    }
    KV_TRY(result);
    *version = ByteReader(value).U16Be();
    return 0;
}

u32 ReadChipInfo(u32 slot, CosChipInfo& info) {
    u16 version = 0;
    KV_TRY(CosGetVersion(slot, &version));
    Bytes value;
    const auto ask = [&](u32 length) {
        return CosQueryParameter(slot, Route::Plain, CosTag::ChipInfo, Bytes(length), sizeof(info), &value);
    };
    u32 result = ask(version >= kCosVersion200 ? kChipInfoLen : kShortChipInfoLen);
    if (version >= kCosVersion200 && result == CardStatus(Sw::WrongData)) result = ask(kShortChipInfoLen);
    KV_TRY(result);

    ByteReader reader(value);
    info.vendorId = reader.U16Be();
    info.productId = reader.U16Be();
    reader.Read(info.chipSerial);
    return 0;
}

}  // namespace

u32 CosGetCaps(u32 slot, CosCapsCache** out) {
    KV_TRY(GetCache(slot, out));
    CosCapsCache& caps = **out;
    if (caps.valid & kCapsValid) return 0;
    KV_TRY(ReadCapabilities(slot, caps));
    KV_TRY(ReadSizes(slot, caps.fs));
    caps.valid |= kCapsValid;
    return 0;
}

void CosForgetCaps(u32 slot) {
    CosCapsCache* caps = nullptr;
    if (GetCache(slot, &caps) == 0) caps->valid &= ~kCapsValid;
}

u32 CosGetVersion(u32 slot, u16* version) {
    CosCapsCache* caps = nullptr;
    KV_TRY(GetCache(slot, &caps));
    if (caps->cosVersion == 0) KV_TRY(ReadVersion(slot, &caps->cosVersion));
    *version = caps->cosVersion;
    return 0;
}

u32 CosGetChipInfo(u32 slot, CosChipInfo* info) {
    CosCapsCache* caps = nullptr;
    KV_TRY(GetCache(slot, &caps));
    if (!(caps->valid & kChipInfoValid)) KV_TRY(ReadChipInfo(slot, caps->chip));
    caps->valid |= kChipInfoValid;
    *info = caps->chip;
    return 0;
}

u32 CosGetMediaId(u32 slot, u8* out, u32* len) {
    CosCapsCache* caps = nullptr;
    KV_TRY(GetCache(slot, &caps));
    if (!(caps->valid & kMediaIdValid)) {
        u32 length = sizeof(caps->mediaId);
        KV_TRY(CallHook(CosHookTable.GetSerial, slot, caps->mediaId, &length));
        caps->mediaIdLen = static_cast<u8>(length);
        caps->valid |= kMediaIdValid;
    }
    return CosCopyAnswer({caps->mediaId, caps->mediaIdLen}, out, len);
}

u32 CosGetDeviceSetting(u32 slot, u32* value) {
    CosCapsCache* caps = nullptr;
    KV_TRY(GetCache(slot, &caps));
    if (!(caps->deviceSetting & kSettingKnown)) {
        Bytes setting;
        KV_TRY(CosQueryParameter(slot, Route::Secure, CosTag::GetDeviceSetting, Bytes(1), 1, &setting));
        caps->deviceSetting = kSettingKnown | setting[0];
    }
    *value = static_cast<u8>(caps->deviceSetting);
    return 0;
}

u32 CosSetDeviceSetting(u32 slot, u32 value) {
    if (!std::in_range<u8>(value)) return SLOT_E_INVALID_PARAM;
    CosCapsCache* caps = nullptr;
    KV_TRY(GetCache(slot, &caps));
    const u8 setting = static_cast<u8>(value);
    // When the key asks its user, only the key will know what came of it.
    caps->deviceSetting = 0;
    KV_TRY(ParameterApdu(CosTag::SetDeviceSetting, BytesOf(setting)).Send(slot, Route::Secure));
    caps->deviceSetting = kSettingKnown | setting;
    return 0;
}

u32 TokGetCosInfo(CosInfoRecord* out, u32 slot) {
    *out = {};
    CosChipInfo chip{};
    KV_TRY(CosGetChipInfo(slot, &chip));
    out->vendorId = chip.vendorId;
    out->productId = chip.productId;
    KV_TRY(CosGetVersion(slot, &out->cosVersion));
    out->mediaIdLen = sizeof(out->mediaId);
    KV_TRY(CosGetMediaId(slot, out->mediaId, &out->mediaIdLen));
    CosFeatureRecord* features = nullptr;
    KV_TRY(TokGetCosFeatureRecord(slot, &features));
    out->featureDword = features->featureDword;
    return 0;
}
