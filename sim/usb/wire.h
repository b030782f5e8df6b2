// The few byte patterns that several framings share.
#pragma once

#include <algorithm>
#include <array>

#include "sim/card/bytes.h"

namespace sim::wire {

inline constexpr size_t kStatusWordSize = 2;
// Asks for whatever the key holds; with another last byte, for that many bytes.
inline constexpr std::array<uint8_t, 5> kGetResponse{0x00, 0xC0, 0x00, 0x00, 0x00};

// The status frames of feature reports and of class-1 mass storage have their fields in the same places.
inline constexpr size_t kStatusHintOffset = 5;
inline constexpr size_t kStatusValueOffset = 6;
inline constexpr size_t kStatusOffset = 7;
inline constexpr uint8_t kStatusBusy = 0x60;

constexpr uint8_t Low(size_t value) {
    return static_cast<uint8_t>(value);
}
constexpr uint8_t High(size_t value) {
    return static_cast<uint8_t>(value >> 8);
}
constexpr size_t Word(uint8_t high, uint8_t low) {
    return size_t{high} << 8 | low;
}

bool AllZero(ByteView bytes);
bool StartsWith(ByteView bytes, ByteView prefix);
Bytes Join(Bytes head, ByteView tail);

}  // namespace sim::wire
