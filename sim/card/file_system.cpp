#include "sim/card/file_system.h"

#include <bit>
#include <cstring>

#include "sim/card/card.h"

namespace sim::chip {
namespace {

static_assert(std::endian::native == std::endian::little, "records are stored as they lie in memory");

#pragma pack(push, 1)
struct Header {
    uint8_t unused1[0x39] = {};
    uint8_t keySlots = kKeySlots;
    uint8_t bitmapSize = kBitmapSize;
    uint16_t fatSize = kFatSize;
    uint32_t zone1Size = kZone1Size;
    uint32_t zone2Size = kZone2Size;
    uint16_t blockSize = kBlockSize;
    uint8_t unused2[0x50] = {};
    uint16_t magic = 0x55AA;
    uint8_t certificates = 8;
    uint8_t keyAreaItems = kKeyAreaItems;
    uint16_t keyAreaItemSize = kKeyAreaItemSize;
};
static_assert(offsetof(Header, blockSize) == 0x45 && offsetof(Header, magic) == 0x97);

struct DirectoryEntry {
    uint32_t zone = 1;
    uint32_t size = 0;
    uint16_t id = 0;
    uint32_t firstBlock = 0;
    uint8_t mark = 0x5A;
    uint8_t nameLength = 0;
    uint8_t unused = 0;
};
static_assert(sizeof(DirectoryEntry) == 17);

constexpr uint32_t kInitialPinFlag = 0x80000;
constexpr uint8_t kContainers = 8;

struct ApplicationRecord {
    uint32_t unused1 = 0;
    char label[32] = "Simulated key";
    uint32_t labelLength = sizeof("Simulated key") - 1;
    uint32_t containers = kContainers;
    uint32_t flags = kInitialPinFlag;
    uint32_t unused2 = 0;
    uint8_t minPinLength = 6;
    uint8_t maxPinLength = 8;
    uint16_t unused3 = 0;
};
static_assert(sizeof(ApplicationRecord) == 56 && offsetof(ApplicationRecord, flags) == 44);
#pragma pack(pop)

constexpr uint16_t kApplicationFile = 0xF001;
constexpr uint16_t kContainerFile = 0xF002;
constexpr uint32_t kContainerRecordSize = 112;
constexpr size_t kApplicationOffset = kZone1Offset + sizeof(DirectoryEntry);  // it is the first file

constexpr unsigned kFirstBlockFlag = 0x8000;
constexpr unsigned kEndOfChain = 0x3FFF;

template <class Record>
void Put(Bytes& file, size_t offset, const Record& record) {
    std::memcpy(std::span(file).subspan(offset, sizeof record).data(), &record, sizeof record);
}

// Returns the first block behind the new file.
uint32_t AddFile(Bytes& mainFile, uint32_t first, uint16_t id, uint32_t size) {
    Put(mainFile, kZone1Offset + first * kBlockSize, DirectoryEntry{.size = size, .id = id, .firstBlock = first});
    const auto end = first + static_cast<uint32_t>((sizeof(DirectoryEntry) + size + kBlockSize - 1) / kBlockSize);
    for (uint32_t block = first; block < end; ++block) {
        const unsigned link = (block + 1 < end ? block + 1 : kEndOfChain) | (block == first ? kFirstBlockFlag : 0);
        Put(mainFile, kFatOffset + block * sizeof(uint16_t), static_cast<uint16_t>(link));
        for (const size_t bitmap : {kBitmapOffset, kBitmapOffset + kBitmapSize}) {
            mainFile[bitmap + block / 8] |= static_cast<uint8_t>(1U << block % 8);
        }
    }
    return end;
}

}  // namespace

void Format(Bytes& mainFile) {
    Put(mainFile, 0, Header{});
    const uint32_t next = AddFile(mainFile, 0, kApplicationFile, sizeof(ApplicationRecord));
    Put(mainFile, kApplicationOffset, ApplicationRecord{});
    AddFile(mainFile, next, kContainerFile, kContainers * kContainerRecordSize);
}

void MarkInitialPin(Bytes& mainFile, bool initial) {
    if (mainFile[offsetof(Header, magic)] == 0) return;
    Put(mainFile, kApplicationOffset + offsetof(ApplicationRecord, flags), initial ? kInitialPinFlag : uint32_t{0});
}

}  // namespace sim::chip
