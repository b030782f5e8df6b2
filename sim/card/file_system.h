// The empty file system that the card makes inside its main file. From then on the host maintains it.
#pragma once

#include "sim/card/bytes.h"

namespace sim::chip {

constexpr size_t kBlockSize = 256;
constexpr size_t kZone1Size = 128 * kBlockSize;
constexpr size_t kZone2Size = 64 * kBlockSize;
constexpr size_t kBlockCount = (kZone1Size + kZone2Size) / kBlockSize;
constexpr size_t kBitmapSize = kBlockCount / 8;
constexpr size_t kFatSize = kBlockCount * 2;

constexpr size_t kBitmapOffset = 481;  // behind the header, the certificate information and the key-slot bitmap
constexpr size_t kFatOffset = kBitmapOffset + 2 * kBitmapSize;
constexpr size_t kZone1Offset = kFatOffset + kFatSize;
constexpr size_t kMainFileSize = kZone1Offset + kZone1Size;

constexpr size_t kKeyAreaItems = 32;
constexpr size_t kKeyAreaItemSize = 512;
constexpr size_t kKeyAreaSize = kKeyAreaItems * kKeyAreaItemSize;

constexpr size_t kFileSystemSize = kMainFileSize + kZone2Size + kKeyAreaSize;

// Takes a main file of zeros.
void Format(Bytes& mainFile);
// Notes in the application record whether the user PIN is the initial one. An unformatted file is left alone.
void MarkInitialPin(Bytes& mainFile, bool initial);

}  // namespace sim::chip
