// Taking commands apart and putting answers together. Numbers are big-endian; what runs past its end is refused.
#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>

#include "sim/card/bytes.h"
#include "sim/card/status.h"

namespace sim::chip {

Bytes Copy(ByteView bytes);
Bytes Join(std::initializer_list<ByteView> parts);
Bytes BigEndian(uint64_t value, size_t width);
Bytes TextBytes(std::string_view text);
bool Equal(ByteView a, ByteView b);
bool StartsWith(ByteView bytes, std::initializer_list<uint8_t> prefix);
// Appends 80 and zeros up to the next block boundary (ISO/IEC 9797-1, padding method 2).
Bytes PadWithMark(ByteView data, size_t block);
Bytes WithStatus(ByteView data, Sw status);

class Reader {
public:
    explicit Reader(ByteView bytes) : rest_(bytes) {}

    ByteView Take(size_t count);
    ByteView Rest() { return Take(rest_.size()); }
    uint8_t U8() { return Take(1)[0]; }
    uint16_t U16() { return static_cast<uint16_t>(Number(2)); }
    uint32_t U32() { return Number(4); }
    // The value of the next element, which must have this tag and a length of `lengthWidth` bytes.
    ByteView Element(uint8_t tag, size_t lengthWidth);
    ByteView DerElement(uint8_t tag);

    bool Next(uint8_t tag) const { return !rest_.empty() && rest_[0] == tag; }
    bool AtEnd() const { return rest_.empty(); }
    void End() const { Require(AtEnd(), Sw::WrongLength); }

private:
    uint32_t Number(size_t width);

    ByteView rest_;
};

Bytes Element(uint8_t tag, size_t lengthWidth, ByteView value);
Bytes DerElement(uint8_t tag, ByteView value);

constexpr uint8_t kDerInteger = 0x02;
constexpr uint8_t kDerOctetString = 0x04;
constexpr uint8_t kDerSequence = 0x30;

// A command of ISO/IEC 7816-4, with short or extended lengths. It points into the bytes that it was parsed from.
struct Apdu {
    static Apdu Parse(ByteView command);

    uint16_t P1P2() const { return static_cast<uint16_t>(p1 << 8 | p2); }
    void RequireP1P2(uint16_t value) const { Require(P1P2() == value, Sw::WrongParameters); }
    void RequireNoData() const { Require(data.empty(), Sw::WrongLength); }
    void RequireSecure() const { Require(secure, Sw::SecureChannelNeeded); }

    uint8_t cla = 0;
    uint8_t ins = 0;
    uint8_t p1 = 0;
    uint8_t p2 = 0;
    ByteView data;
    size_t expected = 0;  // Le, 0 without one
    bool extended = false;
    bool secure = false;  // it came through a secure channel
};

}  // namespace sim::chip
