// The mirror of a token's file system that all processes share, guarded by the key's mutex. Any local process can
// write to it: its bytes are outside input, as the card's are.
//
// TokenFsImage is its fixed part. The rest of kHeaderFile follows, then kPrivateFile and kKeyAreaFile, all filled on
// demand, and last a KvKeyRecord for each key slot.
#pragma once

#include "common/types.h"
#include "token/fs/format.h"

inline constexpr u32 kMaxContainers = 8;
inline constexpr u32 kMaxFsBlocks = 1200;
inline constexpr u32 kMinPublicKeyRecords = 16;

// TokenFsImage::flags
inline constexpr u32 kImageFormatted = 1;
inline constexpr u32 kImageFsKind4 = 2;
// The header has the file system's mark, but numbers that do not fit together: only initialisation can use the key.
inline constexpr u32 kImageDamaged = 4;

// TokenFsImage::cacheBits; the high half is for the public keys of the first key slots.
inline constexpr u32 kCachedAppRecord = 1;
inline constexpr u32 kCachedContainerTable = 2;
inline constexpr u32 kCachedPinInfo = 4;

#pragma pack(push, 1)

// The user PIN as the Slot API keeps it: transformed, then encrypted.
struct PinCacheRecord {
    u32 encLen;  // 0 for an empty record
    u8 enc[64];
    u32 expiry;  // in seconds since the system started; 0 for never
};

// One for each SlotDevEvent that other processes hear of. They only grow.
struct TokenChangeCounters {
    u32 changed;
    u32 initialised;
    u32 pinChanged;
    u32 other;
    u32 appDeleted;
    u32 total;
};

// The part of an image that outlives a reload.
struct TokenImageHistory {
    u64 ownerTime;  // of the last release, in milliseconds since boot
    u32 ownerPid;
    u32 reserved;
    u64 wakeTime;
    TokenChangeCounters counters;
};

// Offsets from the start of the image.
struct TokenImageRegions {
    u32 header;
    u32 bitmapA;
    u32 bitmapB;
    u32 fat;
    u32 zone1;
    u32 zone2;
    u32 keyArea;
    u32 publicKeys;
};

struct TokenFsImage {
    u32 size;
    u32 loaded;  // 1 while it can be trusted to match the card; this is also the token's class
    u32 flags;
    u32 slotId;
    TokenImageHistory history;
    u32 pinMaxTries;  // of the user PIN, while kCachedPinInfo is set
    u32 pinTriesLeft;
    u32 pinState;
    PinCacheRecord pinCache;
    // Written for other readers of the image. This library works from a TokenFsLayout, which it has checked.
    TokenImageRegions regions;
    u32 zone1Blocks;
    u32 zone2Blocks;
    u32 currentFile;   // its first block plus 1; 0 for none
    u16 selectedFile;  // on the card; 0 for unknown
    u32 cacheBits;
    u32 loadedItems;  // of the key area
    AppRecord appRecord;
    ContainerRecord containers[kMaxContainers];
    u8 loadedBlocks[kMaxFsBlocks / 8];

    TokenFsHead card;
};

#pragma pack(pop)

static_assert(sizeof(PinCacheRecord) == 72);
static_assert(offsetof(TokenFsImage, history) == 0x10 && offsetof(TokenFsImage, pinCache) == 0x4C &&
              offsetof(TokenFsImage, regions) == 0x94 && offsetof(TokenFsImage, selectedFile) == 0xC0 &&
              offsetof(TokenFsImage, containers) == 0x102 && offsetof(TokenFsImage, card) == 0x518 &&
              sizeof(TokenFsImage) == 0x6F9);

struct CountedEvent {
    SlotDevEvent event;
    u32 TokenChangeCounters::*counter;
};

inline constexpr CountedEvent kCountedEvents[] = {
    {SLOT_EVENT_CHANGED, &TokenChangeCounters::changed},
    {SLOT_EVENT_INITIALISED, &TokenChangeCounters::initialised},
    {SLOT_EVENT_PIN_CHANGED, &TokenChangeCounters::pinChanged},
    {SLOT_EVENT_OTHER, &TokenChangeCounters::other},
    {SLOT_EVENT_APP_DELETED, &TokenChangeCounters::appDeleted},
};

// What follows from a card's header. Its numbers agree with each other, and each region holds what they ask of it.
struct TokenFsLayout {
    TokenImageRegions regions;
    u32 imageSize;
    u32 blockSize;
    u32 zone1Blocks;
    u32 zone2Blocks;
    u32 bitmapLen;
    u32 keySlots;        // no more than their bitmap has bits
    u32 keyAreaEntries;  // at most kMaxKeyAreaEntries
    u32 keyAreaItems;    // at most kMaxKeyAreaItems
    u32 keyAreaItemSize;
};

// SLOT_E_CHAIN_BROKEN for a header whose numbers cannot be right.
u32 TokComputeFsLayout(TokenFsHeader header, TokenFsLayout* layout);

// The image of a token without a file system has room for the one that its initialisation will make.
u32 TokUnformattedImageSize(u32 fsDataSize, u32* size);

inline constexpr u32 kImageNameSize = 260;
void TokBuildFsImageName(ByteSpan chipSerial, char (&name)[kImageNameSize]);
