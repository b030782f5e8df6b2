/*
 * Builds byte strings for answers and takes commands apart. The builders return bytes of their
 * own, whereas `Reader` and `Apdu` hand out views, so the buffer they read from must outlive
 * these. `Reader` moves forward through `Take` alone, which refuses a count beyond the end before
 * it consumes anything.
 */
#include "sim/card/wire.h"

#include <algorithm>

namespace sim::chip {
namespace {

constexpr uint8_t kPaddingMark = 0x80;
constexpr uint8_t kDerLongForm = 0x80;

}  // namespace

Bytes Copy(ByteView bytes) {
    return {bytes.begin(), bytes.end()};
}

Bytes Join(std::initializer_list<ByteView> parts) {
    Bytes whole;
    for (const ByteView part : parts) whole.insert(whole.end(), part.begin(), part.end());
    return whole;
}

Bytes BigEndian(uint64_t value, size_t width) {
    Bytes bytes(width);
    // Fills from the last byte backwards. Spare width becomes leading zeros, and a width too small
    // drops the high bytes: 0x1234 in one byte gives 34.
    for (size_t i = width; i > 0; --i, value >>= 8) bytes[i - 1] = static_cast<uint8_t>(value);
    return bytes;
}

Bytes TextBytes(std::string_view text) {
    return {text.begin(), text.end()};
}

bool Equal(ByteView a, ByteView b) {
    return std::ranges::equal(a, b);
}

bool StartsWith(ByteView bytes, std::initializer_list<uint8_t> prefix) {
    return bytes.size() >= prefix.size() && Equal(bytes.first(prefix.size()), prefix);
}

Bytes PadWithMark(ByteView data, size_t block) {
    Bytes padded = Copy(data);
    // At least one byte is added, since the mark needs room: with 16-byte blocks, 20 bytes grow to
    // 32, and 16 bytes also grow to 32.
    padded.resize((data.size() / block + 1) * block);
    padded[data.size()] = kPaddingMark;
    return padded;
}

Bytes WithStatus(ByteView data, Sw status) {
    return Join({data, BigEndian(static_cast<uint16_t>(status), 2)});
}

ByteView Reader::Take(size_t count) {
    Require(count <= rest_.size(), Sw::WrongLength);
    const ByteView taken = rest_.first(count);
    rest_ = rest_.subspan(count);
    return taken;
}

uint32_t Reader::Number(size_t width) {
    uint32_t value = 0;
    for (const uint8_t byte : Take(width)) value = value << 8 | byte;
    return value;
}

ByteView Reader::Element(uint8_t tag, size_t lengthWidth) {
    Require(U8() == tag);
    return Take(Number(lengthWidth));
}

ByteView Reader::DerElement(uint8_t tag) {
    Require(U8() == tag);
    const size_t first = U8();
    if (first < kDerLongForm) return Take(first);
    // In the long form the low bits count the length bytes that follow: 82 01 00 means two of them
    // and a length of 256. More than four would not fit the 32-bit result of `Number`.
    Require(first - kDerLongForm <= sizeof(uint32_t));
    return Take(Number(first - kDerLongForm));
}

Bytes Element(uint8_t tag, size_t lengthWidth, ByteView value) {
    return Join({Bytes{tag}, BigEndian(value.size(), lengthWidth), value});
}

Bytes DerElement(uint8_t tag, ByteView value) {
    if (value.size() < kDerLongForm) return Element(tag, 1, value);
    uint8_t width = 0;
    // Counts the bytes that the length needs: 300 takes two, so the element starts with the tag
    // and 82 01 2C.
    for (size_t rest = value.size(); rest != 0; rest >>= 8) ++width;
    return Join({Bytes{tag, static_cast<uint8_t>(kDerLongForm | width)}, BigEndian(value.size(), width), value});
}

Apdu Apdu::Parse(ByteView command) {
    Reader reader(command);
    Apdu apdu;
    apdu.cla = reader.U8();
    apdu.ins = reader.U8();
    apdu.p1 = reader.U8();
    apdu.p2 = reader.U8();
    // Four bytes alone mean no data and no expected answer, so `expected` stays 0.
    if (reader.AtEnd()) return apdu;

    constexpr size_t kShortestExtended = 7;
    // A zero after the header announces two-byte lengths, but only from seven bytes on: four of
    // header, the zero and one length. A five-byte command ending in 00 is a short one whose Le is
    // 0.
    apdu.extended = command.size() >= kShortestExtended && reader.Next(0);
    if (apdu.extended) reader.U8();
    const auto readLength = [&]() -> size_t { return apdu.extended ? reader.U16() : reader.U8(); };

    size_t length = readLength();
    // A length with nothing behind it is Le. Otherwise it is the size of the data, which may not
    // be 0, and a second length of the same width may follow as Le.
    if (!reader.AtEnd()) {
        Require(length != 0, Sw::WrongLength);
        apdu.data = reader.Take(length);
        if (reader.AtEnd()) return apdu;
        length = readLength();
        reader.End();
    }
    const size_t largest = apdu.extended ? 0x10000 : 0x100;
    // Le 0 asks for the most that its form allows: 256 bytes if short, 65536 if extended.
    apdu.expected = length != 0 ? length : largest;
    return apdu;
}

}  // namespace sim::chip
