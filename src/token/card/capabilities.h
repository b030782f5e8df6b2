// What a key says about itself. Each fact is asked once per process and key, and kept as SLOT_DATA_CAPS.
#pragma once

#include "common/types.h"

// The part of the capabilities of which the file system keeps a copy.
struct CosFsCaps {
    u32 b3Read;
    u8 capsBytes[4];  // the hardware version, and a byte of flags
    u32 b3Value1;
    u32 fsDataSize;
    u32 fsKind;
    u32 sm2AltOrder;
    u32 flagBit6;

    [[nodiscard]] bool HasScreen() const { return (capsBytes[3] & kScreen) != 0; }
    // Key generation takes the key's usage, and any key slot serves either key spec.
    [[nodiscard]] bool HasGenKeyOption() const { return (capsBytes[3] & kGenKeyOption) != 0; }

    static constexpr u8 kScreen = 0x02;
    static constexpr u8 kGenKeyOption = 0x80;
};
static_assert(sizeof(CosFsCaps) == 28);

struct CosChipInfo {
    u16 vendorId;
    u16 productId;
    std::array<u8, 8> chipSerial;
};

inline constexpr u32 kMaxMediaIdLen = 32;

struct CosCapsCache {
    u32 valid;
    u16 maxResponse;  // the most data in one answer; never 0, nor more than the channel carries
    u16 maxCommand;   // the same for a command
    u8 capsByte4;
    CosFsCaps fs;
    CosChipInfo chip;
    u8 mediaId[kMaxMediaIdLen];
    u8 mediaIdLen;
    u16 cosVersion;  // 0 until it is known
    u16 deviceSetting;
};

// The cache, with its sizes and `fs` filled.
u32 CosGetCaps(u32 slot, CosCapsCache** out);
// The next CosGetCaps asks the key again.
void CosForgetCaps(u32 slot);

u32 CosGetVersion(u32 slot, u16* version);
u32 CosGetChipInfo(u32 slot, CosChipInfo* info);
// The token's serial, which the GetSerial hook reads.
u32 CosGetMediaId(u32 slot, u8* out, u32* len);

u32 CosGetDeviceSetting(u32 slot, u32* value);
// The key may answer Sw::ConfirmSetting.
u32 CosSetDeviceSetting(u32 slot, u32 value);

// What the customer module puts into its dialogs.
struct CosInfoRecord {
    u16 vendorId;
    u16 productId;
    u16 cosVersion;
    u8 mediaId[kMaxMediaIdLen];
    u32 mediaIdLen;
    u32 featureDword;
};
static_assert(sizeof(CosInfoRecord) == 48);

u32 TokGetCosInfo(CosInfoRecord* out, u32 slot);
