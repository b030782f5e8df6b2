// The cursors through which all outside bytes are parsed and all messages are built. Neither can leave its span.
//
// A step that does not fit does nothing and fails the cursor for good, so a layout is read or written straight down
// and Ok() is asked once, before any value is trusted.
#pragma once

#include <algorithm>

#include "common/endian.h"
#include "common/types.h"

// Whether [offset, offset + length) lies inside `size` bytes, without wrap-around.
constexpr bool RangeFits(u64 offset, u64 length, u64 size) {
    return offset <= size && length <= size - offset;
}

class ByteReader {
public:
    explicit ByteReader(ByteSpan bytes) : bytes_(bytes) {}

    [[nodiscard]] bool Ok() const { return ok_; }
    // Everything was read, and nothing more.
    [[nodiscard]] bool Done() const { return ok_ && Remaining() == 0; }
    [[nodiscard]] size_t Position() const { return position_; }
    [[nodiscard]] size_t Remaining() const { return ok_ ? bytes_.size() - position_ : 0; }

    // The next `count` bytes; empty when fewer are left.
    ByteSpan Take(size_t count) {
        if (count > Remaining()) {
            ok_ = false;
            return {};
        }
        position_ += count;
        return bytes_.subspan(position_ - count, count);
    }
    ByteSpan Rest() { return Take(Remaining()); }
    void Skip(size_t count) { Take(count); }

    // Fills `out`, with zeros when fewer bytes are left.
    void Read(MutableByteSpan out) {
        std::ranges::fill(out, u8{0});
        std::ranges::copy(Take(out.size()), out.begin());
    }

    // A record or an array, as it lies in the bytes.
    template <class Record>
    Record Read() {
        Record record;
        Read(MutableBytesOf(record));
        return record;
    }

    u8 U8() { return Read<u8>(); }
    u16 U16Be() { return LoadBe<u16>(Read<std::array<u8, 2>>().data()); }
    u32 U32Be() { return LoadBe<u32>(Read<std::array<u8, 4>>().data()); }
    u16 U16Le() { return LoadLe<u16>(Read<std::array<u8, 2>>().data()); }
    u32 U32Le() { return LoadLe<u32>(Read<std::array<u8, 4>>().data()); }

private:
    ByteSpan bytes_;
    size_t position_ = 0;
    bool ok_ = true;
};

class ByteWriter {
public:
    explicit ByteWriter(MutableByteSpan buffer) : buffer_(buffer) {}

    [[nodiscard]] bool Ok() const { return ok_; }
    [[nodiscard]] size_t Size() const { return size_; }
    [[nodiscard]] size_t Remaining() const { return ok_ ? buffer_.size() - size_ : 0; }
    [[nodiscard]] MutableByteSpan Written() const { return buffer_.first(size_); }

    // The next `count` bytes, for the caller to fill; empty when there is less room.
    MutableByteSpan Reserve(size_t count) {
        if (count > Remaining()) {
            ok_ = false;
            return {};
        }
        size_ += count;
        return buffer_.subspan(size_ - count, count);
    }

    ByteWriter& Put(ByteSpan bytes) {
        const MutableByteSpan room = Reserve(bytes.size());
        std::ranges::copy(bytes.first(room.size()), room.begin());
        return *this;
    }
    ByteWriter& Fill(u8 value, size_t count) {
        std::ranges::fill(Reserve(count), value);
        return *this;
    }

    // A value too large for its field fails the writer: no length is ever cut silently.
    ByteWriter& U8(u64 value) { return Integer<u8>(value, StoreBe<u8>); }
    ByteWriter& U16Be(u64 value) { return Integer<u16>(value, StoreBe<u16>); }
    ByteWriter& U32Be(u64 value) { return Integer<u32>(value, StoreBe<u32>); }
    ByteWriter& U16Le(u64 value) { return Integer<u16>(value, StoreLe<u16>); }
    ByteWriter& U32Le(u64 value) { return Integer<u32>(value, StoreLe<u32>); }

private:
    template <class T>
    ByteWriter& Integer(u64 value, void (*store)(u8*, T)) {
        if (!std::in_range<T>(value)) ok_ = false;
        if (const MutableByteSpan room = Reserve(sizeof(T)); ok_) store(room.data(), static_cast<T>(value));
        return *this;
    }

    MutableByteSpan buffer_;
    size_t size_ = 0;
    bool ok_ = true;
};
