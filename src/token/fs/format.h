// The file system that the library keeps inside three flat files of the card. Its integers are little-endian.
//
//   kHeaderFile    TokenFsHead, two equal block bitmaps, the FAT, the blocks of the public zone
//   kPrivateFile   the blocks of the private zone, numbered on from those
//   kKeyAreaFile   items of one size, in which certificates are stored
#pragma once

#include <bit>

#include <kvtoken/token_info.h>
#include <kvtoken/token_objects.h>

#include "common/types.h"

static_assert(std::endian::native == std::endian::little, "records are copied as they lie on the card");

inline constexpr u16 kHeaderFile = 0x5B2F;
inline constexpr u16 kPrivateFile = 0x1000;
inline constexpr u16 kKeyAreaFile = 0x5555;

// The system files, both in the public zone.
inline constexpr u16 kAppRecordFile = 0xF001;
inline constexpr u16 kContainerTableFile = 0xF002;

inline constexpr u16 kFsMagic = 0x55AA;

// A FAT entry.
inline constexpr u16 kFatLinkMask = 0x3FFF;
inline constexpr u16 kFatLastBlock = 0x3FFF;
inline constexpr u16 kFatFirstBlock = 0x8000;

inline constexpr u32 kMaxKeyAreaEntries = 8;
inline constexpr u32 kMaxKeyAreaItems = 32;
inline constexpr u8 kDirEntryMarker = 0x5A;

#pragma pack(push, 1)

struct TokenKeyAreaEntry {
    u32 itemMask;  // its items, which it fills in increasing order
    u32 length;    // 0 for a free entry
};

struct TokenKeyAreaDesc {
    u8 entryCount;
    u8 itemCount;
    u16 itemSize;
    u32 usedItems;
    TokenKeyAreaEntry entries[kMaxKeyAreaEntries];
};

struct TokenFsHeader {
    u8 reserved1[0x39];
    u8 keySlots;
    u8 bitmapLen;
    u16 fatLen;
    u32 zone1Size;
    u32 zone2Size;
    u16 blockSize;
    u8 reserved2[0x50];
    u16 magic;
    TokenKeyAreaDesc keyArea;
};

// The fixed part of kHeaderFile.
struct TokenFsHead {
    TokenFsHeader header;
    std::array<u8, 128> certInfo;
    u32 keySlotBitmap;
    u8 reserved[124];
};

// The start of a file's first block. Its name follows, and then its data.
struct TokenFsDirEntry {
    u32 zone;
    u32 size;
    u16 id;
    u32 firstBlock;
    u8 marker;
    u8 nameLen;
    u8 reserved;
};

struct AppRecord {
    u8 reserved1[4];
    char label[TOKEN_MAX_LABEL_LEN];
    u8 labelLen;
    u8 reserved2[3];
    u8 containerCount;
    u8 reserved3[3];
    u32 flags;  // TOKEN_FLAG_* bits
    u8 reserved4[4];
    u8 byte52;  // both only passed on
    u8 byte53;
    u8 reserved5[2];
};

struct CntKeyEntry {
    // For each part: bit 0 in a key slot or the key area, bit 1 in a file.
    u8 publicPart;
    u8 privatePart;
    u8 certificate;
    u8 sizeCode;    // RSA: the modulus bits / 1024; else 1
    u8 algorithm;   // SLOT_CNT_ALG_RSA or SLOT_CNT_ALG_ECC
    u8 keySlot;     // plus 1; 0 for none
    u8 certNumber;  // its key-area entry plus 1; 0 for none
    u8 reserved;
    u32 certLen;
};

// Of the parts that are kept in files; 0 for none.
struct CntObjectLengths {
    u32 certificate;
    u32 publicPart;
    u32 privatePart;
};

struct ContainerRecord {
    char name[SLOT_MAX_CNT_NAME_LEN];  // padded with NULs; empty in a free record
    CntKeyEntry signature;
    CntObjectLengths exchangeLengths;
    CntObjectLengths signatureLengths;
    CntKeyEntry exchange;
};

#pragma pack(pop)

static_assert(sizeof(TokenKeyAreaDesc) == 72);
static_assert(sizeof(TokenFsHeader) == 225 && offsetof(TokenFsHeader, blockSize) == 0x45 &&
              offsetof(TokenFsHeader, magic) == 0x97);
static_assert(sizeof(TokenFsHead) == 481 && offsetof(TokenFsHead, keySlotBitmap) == 353);
static_assert(sizeof(TokenFsDirEntry) == 17);
static_assert(sizeof(AppRecord) == 56 && offsetof(AppRecord, containerCount) == 40 && offsetof(AppRecord, flags) == 44);
static_assert(sizeof(ContainerRecord) == 112 && offsetof(ContainerRecord, exchange) == 100);
