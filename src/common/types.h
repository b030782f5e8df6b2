// The vocabulary of every layer: fixed-width integers, views of bytes and result codes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include <kvtoken/api.h>
#include <kvtoken/result.h>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

using ByteSpan = std::span<const u8>;
using MutableByteSpan = std::span<u8>;
using Bytes = std::vector<u8>;

// The time-out of a wait without limit.
inline constexpr u32 kWaitForever = 0xFFFFFFFF;

// Returns from the calling function with the result of `call` unless that is 0.
#define KV_TRY(...)                                                          \
    do {                                                                     \
        if (const u32 kvTried = (__VA_ARGS__); kvTried != 0) return kvTried; \
    } while (false)

// The size of a container as the u32 that the interfaces count in. No buffer of a 32-bit process is larger.
template <class Container>
constexpr u32 Size32(const Container& container) {
    return static_cast<u32>(std::size(container));
}

// The bytes of a record, as they lie in memory.
template <class Record>
ByteSpan BytesOf(const Record& record) {
    static_assert(std::is_trivially_copyable_v<Record> && !std::is_pointer_v<Record>);
    return {reinterpret_cast<const u8*>(&record), sizeof(Record)};
}

template <class Record>
MutableByteSpan MutableBytesOf(Record& record) {
    static_assert(std::is_trivially_copyable_v<Record> && !std::is_pointer_v<Record>);
    return {reinterpret_cast<u8*>(&record), sizeof(Record)};
}

inline ByteSpan TextBytes(std::string_view text) {
    return {reinterpret_cast<const u8*>(text.data()), text.size()};
}

inline std::string_view AsText(ByteSpan bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
