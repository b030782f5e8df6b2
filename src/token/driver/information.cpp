#include "token/driver/information.h"

#include <algorithm>
#include <cstring>

#include "common/hex.h"
#include "common/output.h"
#include "common/text.h"
#include "device/device_manager.h"
#include "token/card/features.h"
#include "token/card/hooks.h"
#include "token/card/status.h"
#include "token/driver/application.h"
#include "token/driver/parameters.h"
#include "token/driver/pin.h"
#include "token/fs/file_system.h"
#include "token/fs/records.h"
#include "ui/records.h"

static_assert(sizeof(TokenInfo) == TOKEN_INFO_SIZE && offsetof(TokenInfo, cosType) == TOKEN_INFO_SIZE_V0);
static_assert(offsetof(TokenInfo, hardwareVersion) == 0x50 && offsetof(TokenInfo, flags) == 0x80 &&
              offsetof(TokenInfo, cosVersion) == 0x214 && offsetof(TokenInfo, vendorId) == 0x234);
static_assert(sizeof(TokenParamBlock) == 512 && offsetof(TokenParamBlock, cosVersion) == 10 &&
              offsetof(TokenParamBlock, reserved) == 32);

namespace {

// What every key of this driver can do.
constexpr u32 kSymmetricCaps = 0x73605;
constexpr u32 kAsymmetricCaps = 15;
constexpr u32 kHashCaps = 38;
constexpr u32 kMaxEccBufferSize = 0x797;
constexpr u32 kMaxBufferSize = 0x80000000;
constexpr u32 kUnknown = 0xFFFFFFFF;

constexpr u16 kProductD022 = 0xD022;

struct Code {
    u32 configured;
    u32 key;
};

// An algorithm id of GM/T 0006 is a cipher, over a mode in the low byte.
constexpr u32 kModeMask = 0xFF;
constexpr Code kAuthCiphers[] = {{0x100, 512},    {0x200, 256},    {0x400, 1024},
                                 {0x80000100, 1}, {0x80000200, 2}, {0x80000400, 4}};
constexpr Code kAuthModes[] = {{1, 0}, {2, 1}, {16, 4}};
constexpr u32 kSarNotSupportedYet = 0x0A000003;

u32 MapDevAuthAlg(u32 algId, u32* out) {
    const Code* cipher = std::ranges::find(kAuthCiphers, algId & ~kModeMask, &Code::configured);
    if (cipher == std::end(kAuthCiphers)) return SLOT_E_NOT_SUPPORTED;
    const Code* mode = std::ranges::find(kAuthModes, algId & kModeMask, &Code::configured);
    if (mode == std::end(kAuthModes)) return kSarNotSupportedYet;
    *out = (cipher->key << 8) + mode->key;
    return 0;
}

// Returns how many characters fit.
u32 CopyText(std::string_view text, std::span<char> field) {
    return static_cast<u32>(text.copy(field.data(), field.size()));
}

u32 CopySerial(const TokenIdentity& identity, const ProfileConfig& config, std::span<char> field) {
    if (config.serialSource != 0) return CopyText(AsText({identity.mediaId, identity.mediaIdLen}), field);
    char digits[2 * sizeof(identity.chipSerial) + 1] = {};
    KvBytesToHexTrimmed(identity.chipSerial, identity.chipSerialLen, digits);
    return CopyText(digits, field);
}

u32 DescribeDevice(const TokenFsContext& fs, TokenInfo& info) {
    const ProfileConfig* config = nullptr;
    CosFeatureRecord* features = nullptr;
    u32 pathSize = sizeof(info.devicePath);
    KV_TRY(GetConfig(&config));
    KV_TRY(TokGetCosFeatureRecord(fs.slotId, &features));
    KV_TRY(MapDevAuthAlg(config->devAuthAlgId, &info.devAuthAlg));
    KV_TRY(DevMgrGetParam(fs.slotId, DEV_PARAM_PATH, info.devicePath, &pathSize));
    KV_TRY(DrvGetCosIds(fs.slotId, &info.vendorId, &info.productId));

    const u8* version = fs.capsCopy.capsBytes;
    info.serialLen = CopySerial(fs.identity, *config, info.serial);
    info.hardwareVersion = u32{version[1]} << 16 | u32{version[2]} << 8 | version[0];
    info.totalMemory = fs.capsCopy.fsDataSize;
    info.cosType = TOKEN_COS_SINGLE_APP;
    info.manufacturerLen = CopyText(FieldText(config->makerCompany), info.manufacturer);
    info.issuerLen = CopyText(FieldText(config->bankShortName), info.issuer);
    info.cosVersion = fs.identity.cosVersion;
    info.firmwareVersion = fs.identity.cosVersion;
    info.symmetricCaps = kSymmetricCaps;
    info.asymmetricCaps = kAsymmetricCaps;
    info.hashCaps = kHashCaps;
    info.maxEccBufferSize = kMaxEccBufferSize;
    info.maxBufferSize = kMaxBufferSize;
    info.pinEntry = features->verifyPinMode == kPinModeOnKey ? TOKEN_PIN_ON_KEY : TOKEN_PIN_ON_COMPUTER;
    info.generation = features->cosFeature != 0 ? TOKEN_GENERATION_PLAIN : TOKEN_GENERATION_DISPLAY;
    info.reserved = kUnknown;
    info.tokenClass = fs.image->loaded;
    return 0;
}

u32 TokenFlags(const TokenFsContext& fs, const TokenInfo& info, u32 storedFlags, u32 pinState) {
    u32 flags = storedFlags | TOKEN_FLAG_INITIALISED;
    // Where the key itself knows whether its PIN was changed, the stored flag does not count.
    if (fs.identity.cosVersion >= kCosVersion200 || fs.customerCode == CustomerCode("RUND") ||
        fs.customerCode == CustomerCode("ZEP")) {
        flags = pinState & kPinStateChanged ? flags & ~TOKEN_FLAG_INITIAL_PIN : flags | TOKEN_FLAG_INITIAL_PIN;
    }
    if (fs.image->flags & kImageFsKind4) flags |= TOKEN_FLAG_FS_KIND_4;
    if (info.vendorId == kMakerVendorId && info.productId == kProductD022) flags |= TOKEN_FLAG_MODEL_D022;
    return flags;
}

u32 DescribeContents(TokenFsContext& fs, TokenInfo& info) {
    KV_TRY(TokLoadAppRecord(fs));
    const AppRecord app = fs.image->appRecord;
    if (app.labelLen > sizeof(app.label) || app.containerCount > kMaxContainers) return SLOT_E_CHAIN_BROKEN;
    TokPinInfo pin{};
    KV_TRY(TokReadPinInfo(fs, kUserPinReference, pin));

    info.labelLen = CopyText({app.label, app.labelLen}, info.label);
    info.appByte53 = app.byte53;
    info.appByte52 = app.byte52;
    info.maxPinTries = pin.maxTries;
    info.pinTriesLeft = pin.triesLeft;
    info.containerCount = app.containerCount;
    info.flags = TokenFlags(fs, info, app.flags, pin.state);

    const TokenImageRegions& regions = fs.layout.regions;
    info.publicMemory = (regions.zone2 - regions.zone1) + (regions.publicKeys - regions.keyArea);
    info.privateMemory = regions.keyArea - regions.zone2;
    info.freePublicMemory = TokFsFreeSpace(fs, SLOT_ZONE_PUBLIC);
    info.freePrivateMemory = TokFsFreeSpace(fs, SLOT_ZONE_PRIVATE);
    info.freeMemory = info.freePublicMemory + info.freePrivateMemory;
    info.maxCertificates = fs.layout.keyAreaEntries != 0 ? fs.layout.keyAreaEntries : kUnknown;
    return 0;
}

// The first hash that the key has not ruled out.
u32 PreferredRsaHash(const CosFeatureRecord& features) {
    for (KvHashAlgId hash = KV_HASH_SHA1; hash <= KV_HASH_SHA512; ++hash) {
        if (features.flagsB[hash - KV_HASH_MD5] == 0) return hash;
    }
    return 0;
}

}  // namespace

u32 KV_API DrvGetCosIds(u32 slot, u16* vendorId, u16* productId) {
    CosChipInfo chip{};
    KV_TRY(CosGetChipInfo(slot, &chip));
    if (vendorId) *vendorId = chip.vendorId;
    if (productId) *productId = chip.productId;
    return 0;
}

// The caller's cbSize chooses the record: the whole one, or the first version's, which is all that a smaller record
// above that size can hold. A key without a file system is described as a device with nothing on it; one whose file
// system is damaged gets SLOT_E_CHAIN_BROKEN.
u32 KV_API DrvGetTokenInfo(u32 slot, TokenInfo* info) {
    if (!info || info->cbSize < TOKEN_INFO_SIZE_V0) return SLOT_E_INVALID_PARAM;
    TokenInfo full{};
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetFsContext(slot, &fs));
    KV_TRY(DescribeDevice(*fs, full));
    if ((fs->image->flags & (kImageFormatted | kImageDamaged)) != 0) {
        KV_TRY(TokGetFormattedFsContext(slot, &fs));
        KV_TRY(DescribeContents(*fs, full));
    }

    const bool current = info->cbSize == TOKEN_INFO_SIZE;
    full.cbSize = current ? TOKEN_INFO_SIZE : TOKEN_INFO_SIZE_V0;
    full.version = current ? TOKEN_INFO_VERSION : 0;
    std::memcpy(info, &full, full.cbSize);
    return 0;
}

u32 KV_API DrvGetParamEx(u32 slot, TokenParamBlock* block) {
    TokenFsContext* fs = nullptr;
    CosFeatureRecord* features = nullptr;
    CosChipInfo chip{};
    KV_TRY(TokGetFsContext(slot, &fs));
    KV_TRY(TokGetCosFeatureRecord(slot, &features));
    KV_TRY(CosGetChipInfo(slot, &chip));
    u32 signTimeout = 0;
    u32 noticeFlags = 0;
    if (features->cosFeature != kCosFeatureNoScreen) {
        KV_TRY(CallHook(CosHookTable.GetUiTimeout, slot, UI_OP_SIGN, &signTimeout, &noticeFlags));
    }

    block->version = 0;
    block->cosFeature = static_cast<u8>(features->cosFeature);
    block->genKeyOptionWord = fs->genKeyOptionWord;
    block->featureByte5 = static_cast<u8>(fs->featureByte5);
    block->cosVersion = fs->identity.cosVersion;
    block->vendorId = chip.vendorId;
    block->productId = chip.productId;
    block->rsaHashAlg = PreferredRsaHash(*features);
    block->sm2HashAlg = KV_HASH_SM3;
    block->signTimeout = signTimeout;
    block->capsFlag6 = fs->capsCopy.flagBit6;
    return 0;
}

u32 KV_API DrvGetMediaId(u32 slot, u8* out, u32* len) {
    u16 version = 0;
    KV_TRY(CosGetVersion(slot, &version));
    return CosGetMediaId(slot, out, len);
}

u32 KV_API DrvChangeLabel(u32 slot, const char* label, u32 len) {
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetFormattedFsContext(slot, &fs));
    if (len > TOKEN_MAX_LABEL_LEN) return SLOT_E_INVALID_PARAM;
    AppRecord app{};
    app.labelLen = static_cast<u8>(CopyText({label, len}, app.label));

    constexpr u32 kOffset = offsetof(AppRecord, label);
    KV_TRY(TokFsFind(*fs, nullptr, kAppRecordFile, nullptr, SLOT_ZONE_PUBLIC));
    fs->image->cacheBits &= ~kCachedAppRecord;
    KV_TRY(TokFsWrite(*fs, kOffset, BytesOf(app).subspan(kOffset, sizeof(app.label) + sizeof(app.labelLen))));
    TokBumpChangeCounters(*fs, SLOT_EVENT_CHANGED);
    return 0;
}

u32 KV_API DrvGetUiInfo(u32 slot, u32 app, u32 dialogKind, UiInfoRecord* out) {
    KV_TRY(TokCheckApp(app));
    const ProfileConfig* config = nullptr;
    KV_TRY(GetConfig(&config));
    SlotDeviceParam setting{};
    KV_TRY(DrvGetParam(slot, &setting));

    *out = {};
    out->slot = slot;
    out->promptMode = config->promptMode;
    out->deviceSetting = setting.value != 0;
    out->userPin = {config->userPinMinLen, config->userPinMaxLen};
    out->soPin = {config->soPinMinLen, config->soPinMaxLen};
    out->label = {config->labelMinLen, config->labelMaxLen};
    // A dialog can do without the customer's data.
    u16 tlvLen = sizeof(out->tlv);
    if (CallHook(CosHookTable.GetCustomerTlv, slot, app, dialogKind, out->tlv, &tlvLen) == 0) out->tlvLen = tlvLen;
    return 0;
}

u32 TokGetTokenInfoRecord(u32 slot, u8* buf, u32* len) {
    if (!len) return KV_E_INVALID_PARAM;
    TokenInfo info{};
    info.cbSize = TOKEN_INFO_SIZE;
    KV_TRY(DrvGetTokenInfo(slot, &info));
    return KvGetBytesOut(TextBytes({info.label, info.labelLen}), buf, len);
}
