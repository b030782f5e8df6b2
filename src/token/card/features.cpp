#include "token/card/features.h"

#include <algorithm>

#include "token/slot_data.h"

namespace {

#pragma pack(push, 1)
// The head of the blob, once its two big-endian words have been turned around.
struct FeatureBlob {
    u8 reserved0;
    u8 mode1;
    u8 verifyPinMode;
    u8 changePinMode;
    u8 flags4;
    u8 reserved5[3];
    u16 flagsA;
    u16 flagsB;
    u16 flagsD;
    u8 reserved14;
    std::array<u8, 8> bytes15;
    u8 cosFeature;
    std::array<u8, 2> bytes24;
    u32 featureDword;
    u16 flagsC;
    u8 byte32;
};
#pragma pack(pop)
static_assert(offsetof(FeatureBlob, cosFeature) == 23 && offsetof(FeatureBlob, flagsC) == 0x1E);

constexpr size_t kBigEndianWords[] = {0x13, 0x1E};

u32 Bit(u32 bits, u32 index) {
    return (bits >> index) & 1;
}

CosFlagGroup FlagGroup(u16 bits) {
    CosFlagGroup group{};
    for (u32 index = 0; index < group.size(); ++index) group[index] = Bit(bits, index);
    return group;
}

}  // namespace

CosFeatureRecord TokParseCosFeatures(std::array<u8, kFeatureBlobSize> blob, bool hasScreen) {
    for (const size_t offset : kBigEndianWords) std::ranges::reverse(std::span(blob).subspan(offset, sizeof(u32)));
    const auto fields = ByteReader(blob).Read<FeatureBlob>();
    return {
        .flagsA = FlagGroup(fields.flagsA),
        .flagsB = FlagGroup(fields.flagsB),
        .flagsC = FlagGroup(fields.flagsC),
        .flagsD = FlagGroup(fields.flagsD),
        .bytes15 = fields.bytes15,
        .bytes24 = fields.bytes24,
        .byte32 = fields.byte32,
        .cosFeature = hasScreen ? fields.cosFeature : kCosFeatureNoScreen,
        .flag4b1 = Bit(fields.flags4, 1),
        .flag4b0 = Bit(fields.flags4, 0),
        .flag4b2 = Bit(fields.flags4, 2),
        .mode1 = fields.mode1,
        .verifyPinMode = fields.verifyPinMode,
        .changePinMode = fields.changePinMode,
        .featureDword = fields.featureDword,
    };
}

u32 TokGetCosFeatureRecord(u32 slotId, CosFeatureRecord** out) {
    return DevMgrGetSlotData(slotId, SLOT_DATA_FEATURES, out);
}
