// The key's feature blob, parsed when its token is opened and kept as SLOT_DATA_FEATURES.
#pragma once

#include "common/types.h"

inline constexpr u32 kFeatureBlobSize = 128;

// One word, 0 or 1, for each bit.
using CosFlagGroup = std::array<u32, 9>;

// A value of verifyPinMode and changePinMode.
inline constexpr u32 kPinModeOnKey = 5;
// A value of cosFeature.
inline constexpr u32 kCosFeatureNoScreen = 1;

struct CosFeatureRecord {
    CosFlagGroup flagsA;
    CosFlagGroup flagsB;  // entries 1 to 4: the key does not sign with SHA-1, SHA-256, SHA-384, SHA-512
    CosFlagGroup flagsC;
    CosFlagGroup flagsD;
    std::array<u8, 8> bytes15;
    std::array<u8, 2> bytes24;
    u8 byte32;
    u32 cosFeature;
    u32 flag4b1;
    u32 flag4b0;
    u32 flag4b2;
    u32 mode1;
    u32 verifyPinMode;
    u32 changePinMode;
    u32 featureDword;
};

CosFeatureRecord TokParseCosFeatures(std::array<u8, kFeatureBlobSize> blob, bool hasScreen);

// The device manager's error when the token is not open.
u32 TokGetCosFeatureRecord(u32 slotId, CosFeatureRecord** out);
