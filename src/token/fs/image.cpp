#include "token/fs/image.h"

#include <algorithm>

#include <kvtoken/keys.h>

#include "common/hex.h"
#include "common/text.h"
#include "token/identity.h"

namespace {

constexpr u32 kSizeStep = 16384;
// Far more than three card files can hold.
constexpr u32 kMaxFsDataSize = 16 << 20;

// The most that a file system can need beside its blocks.
constexpr u32 kMaxTablesSize = 2 * UINT8_MAX + kMaxFsBlocks * sizeof(u16);
constexpr u32 kMaxKeyAreaSize = 0x10000;
constexpr u32 kMaxKeySlots = 8 * sizeof(TokenFsHead::keySlotBitmap);

// READ BINARY addresses no more of a card file than this.
constexpr u32 kMaxCardFileSize = 0x10000;

// Each region lies in its card file, so that no header can make the image larger than the card.
bool FitsTheCardFiles(const TokenFsHeader& header) {
    const u32 headerFile = sizeof(TokenFsHead) + 2U * header.bitmapLen + header.fatLen;
    const u32 keyArea = u32{header.keyArea.itemCount} * header.keyArea.itemSize;
    return headerFile <= kMaxCardFileSize && header.zone1Size <= kMaxCardFileSize - headerFile &&
           header.zone2Size <= kMaxCardFileSize && keyArea <= kMaxCardFileSize;
}

bool BlocksAreSound(const TokenFsHeader& header) {
    const u32 blockSize = header.blockSize;
    if (!std::has_single_bit(blockSize) || blockSize < sizeof(TokenFsDirEntry)) return false;
    const u32 blocks = header.zone1Size / blockSize + header.zone2Size / blockSize;
    return blocks <= kMaxFsBlocks && blocks <= header.bitmapLen * 8U && blocks * sizeof(u16) <= header.fatLen;
}

}  // namespace

u32 TokComputeFsLayout(TokenFsHeader header, TokenFsLayout* layout) {
    if (!BlocksAreSound(header) || !FitsTheCardFiles(header) || header.keySlots > kMaxKeySlots ||
        header.keyArea.entryCount > kMaxKeyAreaEntries || header.keyArea.itemCount > kMaxKeyAreaItems) {
        return SLOT_E_CHAIN_BROKEN;
    }
    layout->blockSize = header.blockSize;
    layout->zone1Blocks = header.zone1Size / header.blockSize;
    layout->zone2Blocks = header.zone2Size / header.blockSize;
    layout->bitmapLen = header.bitmapLen;
    layout->keySlots = header.keySlots;
    layout->keyAreaEntries = header.keyArea.entryCount;
    layout->keyAreaItems = header.keyArea.itemCount;
    layout->keyAreaItemSize = header.keyArea.itemSize;

    // With the counts bounded as they are, none of these sums can wrap.
    TokenImageRegions& at = layout->regions;
    at.header = offsetof(TokenFsImage, card);
    at.bitmapA = sizeof(TokenFsImage);
    at.bitmapB = at.bitmapA + header.bitmapLen;
    at.fat = at.bitmapB + header.bitmapLen;
    at.zone1 = at.fat + header.fatLen;
    at.zone2 = at.zone1 + header.zone1Size;
    at.keyArea = at.zone2 + header.zone2Size;
    at.publicKeys = at.keyArea + layout->keyAreaItems * layout->keyAreaItemSize;
    layout->imageSize = at.publicKeys + std::max(layout->keySlots, kMinPublicKeyRecords) * u32{sizeof(KvKeyRecord)};
    return 0;
}

u32 TokUnformattedImageSize(u32 fsDataSize, u32* size) {
    if (fsDataSize > kMaxFsDataSize) return COS_E_BAD_ANSWER;
    constexpr u32 kRest = sizeof(TokenFsImage) + kMaxTablesSize + kMaxKeyAreaSize + kMaxKeySlots * sizeof(KvKeyRecord);
    *size = (fsDataSize + kSizeStep - 1) / kSizeStep * kSizeStep + kRest;
    return 0;
}

void TokBuildFsImageName(ByteSpan chipSerial, char (&name)[kImageNameSize]) {
    constexpr u32 kMaxSerialLen = sizeof(TokenIdentity::chipSerial);
    char digits[2 * kMaxSerialLen + 1] = {};
    KvBytesToHex(chipSerial.data(), std::min(Size32(chipSerial), kMaxSerialLen), digits);
    KvSnPrintfA(name, kImageNameSize, "FATTOKEN_630_%s", digits);
}
