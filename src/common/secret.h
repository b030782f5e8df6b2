// Wipes that the compiler cannot remove, and the holders that use them: a secret lives in one of these.
#pragma once

#include <memory>

#include "common/types.h"

void KvSecureFill(void* buf, u8 value, u32 len);
u32 KvSecureZero(void* buf, u32 len);

// Takes the same time wherever equally long inputs differ.
bool KvConstantTimeEqual(ByteSpan a, ByteSpan b);

// A record or std::array that starts as zeros and is wiped when its scope ends: `Secret<KvKeyRecord> key;`.
template <class Record>
struct Secret : Record {
    static_assert(std::is_trivially_copyable_v<Record>);

    Secret() : Record{} {}
    explicit Secret(const Record& record) : Record(record) {}
    Secret(const Secret&) = default;
    Secret& operator=(const Secret&) = default;
    ~Secret() { KvSecureZero(&Get(), sizeof(Record)); }

    Record& Get() { return *this; }
    [[nodiscard]] const Record& Get() const { return *this; }
};

template <size_t Size>
using SecretArray = Secret<std::array<u8, Size>>;

template <class T>
struct WipingAllocator {
    using value_type = T;

    WipingAllocator() = default;
    template <class Other>
    WipingAllocator(const WipingAllocator<Other>& /*other*/) {}

    T* allocate(size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* block, size_t count) {
        KvSecureZero(block, static_cast<u32>(count * sizeof(T)));
        std::allocator<T>().deallocate(block, count);
    }
    bool operator==(const WipingAllocator&) const = default;
};

// Bytes of any length; every block that they have lain in is wiped when it is given back.
using SecretBytes = std::vector<u8, WipingAllocator<u8>>;
