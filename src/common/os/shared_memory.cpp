#include "common/os/shared_memory.h"

#include <cstring>
#include <new>

#include "common/byte_cursor.h"
#include "common/os/mapping.h"
#include "common/os/object_name.h"
#include "common/secret.h"
#include "common/text.h"

namespace {

constexpr u32 kSizeWord = sizeof(u32);

struct CompanionName {
    explicit CompanionName(const char* name) { KvSnPrintfA(text, sizeof(text), "ShareMemoryMutext_%s", name); }
    char text[kObjectNameSize];
};

bool IsOpen(const KvShmHandle* h) {
    return h && h->mapping;
}

// Maps the memory and settles its size. The size word is the only thing ever written to a new mapping, which the
// system fills with zeros, and it is written once, atomically: whoever gets there first with `ownTotal` decides, be it
// the creator or a process that raced with it or outlived it. With `ownTotal` 0 the word is only read.
u32 Attach(UniqueHandle mapping, UniqueHandle mutex, u32 ownTotal, KvShmHandle** out) {
    Owned<u8, KvMappingUnview> view;
    u32 viewSize = 0;
    KV_TRY(KvMappingView(mapping.get(), Out(view), &viewSize));
    if (viewSize < kSizeWord) return KV_E_BAD_LENGTH;

    u32 total = 0;
    const u32 proposed = ownTotal <= viewSize ? ownTotal : 0;
    auto* word = reinterpret_cast<u32*>(view.get());
    if (__atomic_compare_exchange_n(word, &total, proposed, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        total = proposed;
    if (total < kSizeWord || total > viewSize) return KV_E_BAD_LENGTH;

    auto* handle = new (std::nothrow) KvShmHandle{};
    if (!handle) return KV_E_NO_MEMORY;
    *handle = {mapping.release(), mutex.release(), view.release(), total - kSizeWord};
    *out = handle;
    return 0;
}

// Copies in either direction between a caller's buffer and the user's bytes.
template <class Copy>
u32 Transfer(KvShmHandle* h, u32 offset, const void* buffer, u32 len, Copy copy) {
    if (!IsOpen(h) || !buffer) return KV_E_INVALID_PARAM;
    if (offset >= h->userSize) return KV_E_SHM_OFFSET;
    if (len == 0) return 0;
    if (!RangeFits(offset, len, h->userSize)) return KV_E_SHM_RANGE;
    MutexGuard lock;
    KV_TRY(lock.Acquire(h->mutex));
    copy(h->view + kSizeWord + offset);
    return 0;
}

}  // namespace

u32 KvShmCreateOrOpenLocal(const char* name, u32 size, KvShmHandle** out) {
    if (!name || !out || size > UINT32_MAX - kSizeWord) return KV_E_INVALID_PARAM;
    const u32 total = size != 0 ? size + kSizeWord : 0;

    UniqueHandle mapping;
    if (const u32 absent = KvMappingOpen(KvScope::Local, name, Out(mapping)); absent != 0) {
        if (size == 0) return absent;
        KV_TRY(KvMappingCreate(KvScope::Local, name, total, Out(mapping)));
    }
    const CompanionName companion(name);
    UniqueHandle mutex;
    if (KvMutexOpenNamed(KvScope::Local, companion.text, Out(mutex)) != 0) {
        KV_TRY(KvMutexCreate(companion.text, Out(mutex)));
    }
    return Attach(std::move(mapping), std::move(mutex), total, out);
}

u32 KvShmOpen(KvScope scope, const char* name, KvShmHandle** out) {
    if (!name || !out) return KV_E_INVALID_PARAM;
    UniqueHandle mapping;
    KV_TRY(KvMappingOpen(scope, name, Out(mapping)));
    UniqueHandle mutex;
    KV_TRY(KvMutexOpenNamed(scope, CompanionName(name).text, Out(mutex)));
    return Attach(std::move(mapping), std::move(mutex), 0, out);
}

u32 KvShmClose(KvShmHandle* h) {
    if (!IsOpen(h)) return KV_E_INVALID_PARAM;
    KvMappingUnview(h->view);
    KvHandleClose(h->mapping);
    KvHandleClose(h->mutex);
    KvSecureZero(h, sizeof(*h));
    delete h;
    return 0;
}

u32 KvShmGetPointer(KvShmHandle* h, u8** out) {
    if (!IsOpen(h) || !out) return KV_E_INVALID_PARAM;
    *out = h->view + kSizeWord;
    return 0;
}

u32 KvShmGetSize(KvShmHandle* h, u32* out) {
    if (!IsOpen(h) || !out) return KV_E_INVALID_PARAM;
    *out = h->userSize;
    return 0;
}

u32 KvShmLockTimeout(KvShmHandle* h, u32 ms) {
    return IsOpen(h) ? KvHandleWait(h->mutex, ms) : KV_E_INVALID_PARAM;
}

u32 KvShmLock(KvShmHandle* h) {
    return KvShmLockTimeout(h, kWaitForever);
}

u32 KvShmUnlock(KvShmHandle* h) {
    return IsOpen(h) ? KvMutexRelease(h->mutex) : KV_E_INVALID_PARAM;
}

u32 KvShmRead(KvShmHandle* h, u32 offset, void* dst, u32 len) {
    return Transfer(h, offset, dst, len, [=](const u8* shared) { std::memmove(dst, shared, len); });
}

u32 KvShmWrite(KvShmHandle* h, u32 offset, const void* src, u32 len) {
    return Transfer(h, offset, src, len, [=](u8* shared) { std::memmove(shared, src, len); });
}
