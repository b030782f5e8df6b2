/*
 * Appends bytes to a heap block that grows ahead of need, so that most small appends need no
 * allocation. Append makes room through Grow, copies, and writes the two zero bytes anew behind
 * the data. `used` never exceeds `capacity`, and the block is two bytes longer than `capacity`.
 */
#include "common/append_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/secret.h"

namespace {

constexpr u32 kTerminatorSize = 2;
constexpr u32 kMaxGrowthStep = 4096;
constexpr u32 kAppendsPerStep = 10;
// From here on fixed steps would copy the whole buffer over and over.
constexpr u32 kGeometricGrowthFrom = 64 * 1024;

// Adds the largest of step, length and half. A first append of 10 bytes gives capacity 100 in a
// block of 102; one of 5000 exceeds the step of 4096 and gives 5000. The step never shrinks.
u32 Grow(KvAppendBuffer& b, u32 len) {
    const auto wanted = static_cast<u32>(std::min<u64>(u64{len} * kAppendsPerStep, kMaxGrowthStep));
    const u32 step = std::max(b.growthStep, wanted);
    const u32 half = b.capacity >= kGeometricGrowthFrom ? b.capacity / 2 : 0;
    const u64 capacity = u64{b.capacity} + std::max({step, len, half});
    if (!std::in_range<u32>(capacity + kTerminatorSize)) return KV_E_NO_MEMORY;

    void* data = std::realloc(b.data, static_cast<u32>(capacity + kTerminatorSize));
    // After a failed realloc the old block is still valid, and no field has changed yet.
    if (!data) return KV_E_NO_MEMORY;
    b.data = static_cast<u8*>(data);
    b.capacity = static_cast<u32>(capacity);
    b.growthStep = step;
    return 0;
}

}  // namespace

u32 KvAppendBufferCreate(KvAppendBuffer** out) {
    if (!out) return KV_E_INVALID_PARAM;
    *out = new (std::nothrow) KvAppendBuffer{};
    return *out ? 0 : KV_E_NO_MEMORY;
}

void KvAppendBufferFree(KvAppendBuffer* b) {
    if (!b) return;
    std::free(b->data);
    KvSecureFill(b, 0, sizeof(*b));
    delete b;
}

u32 KvAppendBufferAppend(KvAppendBuffer* b, const void* data, u32 len) {
    if (!b || (!data && len != 0)) return KV_E_INVALID_PARAM;
    // The sum has 64 bits, so a huge `len` cannot wrap. An empty append to a new buffer also
    // allocates, for the zero bytes.
    if (b->capacity - b->used < u64{len} + kTerminatorSize) KV_TRY(Grow(*b, len));
    if (len != 0) std::memcpy(b->data + b->used, data, len);
    b->used += len;
    std::memset(b->data + b->used, 0, kTerminatorSize);
    ++b->appendCount;
    return 0;
}

const u8* KvAppendBufferData(const KvAppendBuffer* b) {
    return b ? b->data : nullptr;
}

u32 KvAppendBufferLength(const KvAppendBuffer* b) {
    return b ? b->used : 0;
}
