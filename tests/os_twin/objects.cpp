// Mutexes, events and mappings. A handle is a heap cell, so the sanitizers see one that is leaked or closed twice.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "common/os/mapping.h"
#include "common/os/sync.h"
#include "common/os/system.h"

namespace {

// The Windows errors that callers may meet.
constexpr u32 kErrorFileNotFound = 2;
constexpr u32 kErrorInvalidHandle = 6;
// For a thread that releases a mutex it does not hold.
constexpr u32 kErrorNotOwner = 288;

// Part of the key in Kernel::names, so a mutex and an event may have the same name and still be
// different objects.
enum class Kind { Mutex, Event, Mapping };

// One structure for all kinds: owner and holds decide a wait for a mutex, signalled decides one
// for an event, and bytes is the memory of a mapping.
struct Object {
    Kind kind;
    u32 owner = 0;
    u32 holds = 0;
    bool signalled = false;
    Bytes bytes;
};

using Handle = std::shared_ptr<Object>;

// One lock and one condition variable serve all objects. The names hold weak pointers, so an
// object dies with its last handle, and its name then yields a new object.
struct Kernel {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::pair<Kind, std::string>, std::weak_ptr<Object>> names;
};

// Never destroyed: static objects of the library close their handles at exit.
Kernel& TheKernel() {
    static auto* kernel = new Kernel;
    return *kernel;
}

// A handle points to a heap cell with a shared_ptr, hence the two dereferences. The handle must be
// open and not null.
Object& ObjectOf(KvHandle h) {
    return **static_cast<Handle*>(h);
}

u32 Open(Kind kind, const char* name, KvHandle* out) {
    const std::lock_guard lock(TheKernel().lock);
    // An unknown name leaves an empty entry in the map, which counts as not found here and as free
    // in Create.
    const Handle object = TheKernel().names[{kind, name}].lock();
    *out = object ? new Handle(object) : nullptr;
    return object ? 0 : kErrorFileNotFound;
}

// Returns the living object of that name if there is one, and then ignores `size`. Without a name,
// or with an empty one, the object is always new and can be reached only through its handle.
u32 Create(Kind kind, const char* name, u32 size, bool* createdNew, KvHandle* out) {
    if (!out) return KV_E_INVALID_PARAM;
    const std::lock_guard lock(TheKernel().lock);
    const bool named = name && *name;
    Handle object = named ? TheKernel().names[{kind, name}].lock() : nullptr;
    if (createdNew) *createdNew = !object;
    if (!object) object = std::make_shared<Object>(Object{.kind = kind, .bytes = Bytes(size)});
    if (named) TheKernel().names[{kind, name}] = object;
    *out = new Handle(object);
    return 0;
}

u32 Signal(KvHandle event, bool signalled) {
    if (!event) return kErrorInvalidHandle;
    const std::lock_guard lock(TheKernel().lock);
    ObjectOf(event).signalled = signalled;
    // Wakes all waiters, whatever they wait for; each checks its own condition again.
    TheKernel().changed.notify_all();
    return 0;
}

}  // namespace

u32 KvMutexCreateNamed(KvScope /*scope*/, const char* name, bool* createdNew, KvHandle* out) {
    return Create(Kind::Mutex, name, 0, createdNew, out);
}

u32 KvMutexCreate(const char* name, KvHandle* out) {
    return KvMutexCreateNamed(KvScope::Local, name, nullptr, out);
}

u32 KvMutexOpenNamed(KvScope /*scope*/, const char* name, KvHandle* out) {
    if (!name || !*name || !out) return KV_E_INVALID_PARAM;
    return Open(Kind::Mutex, name, out) == 0 ? 0 : KV_E_MUTEX_NOT_FOUND;
}

u32 KvMutexRelease(KvHandle mutex) {
    if (!mutex) return KV_E_INVALID_PARAM;
    const std::lock_guard lock(TheKernel().lock);
    Object& object = ObjectOf(mutex);
    // Only the holding thread may release, once for each successful wait.
    if (object.holds == 0 || object.owner != KvGetCurrentThreadId()) return kErrorNotOwner;
    if (--object.holds == 0) TheKernel().changed.notify_all();
    return 0;
}

u32 KvHandleWait(KvHandle h, u32 ms) {
    if (!h) return KV_E_INVALID_PARAM;
    std::unique_lock lock(TheKernel().lock);
    // A copy of the shared_ptr keeps the object alive if another thread closes this handle during
    // the wait.
    const Handle object = *static_cast<Handle*>(h);
    const u32 thread = KvGetCurrentThreadId();
    const auto ready = [&] {
        // An event stays signalled until it is reset and lets every waiter through. A mutex is
        // ready when it is free or already held by this thread, so it can be taken repeatedly.
        return object->kind == Kind::Event ? object->signalled : object->holds == 0 || object->owner == thread;
    };
    if (!TheKernel().changed.wait_for(lock, std::chrono::milliseconds(ms), ready)) return KV_E_TIMEOUT;
    object->owner = thread;
    // Events are counted too, but their readiness does not depend on it.
    ++object->holds;
    return 0;
}

u32 KvHandleClose(KvHandle h) {
    if (!h) return KV_E_INVALID_PARAM;
    // Gives up one reference; the object lives on while other handles refer to it.
    delete static_cast<Handle*>(h);
    return 0;
}

u32 KvEventCreate(KvScope /*scope*/, const char* name, bool* createdNew, KvHandle* out) {
    // Unlike for a mutex, createdNew is required.
    return createdNew ? Create(Kind::Event, name, 0, createdNew, out) : KV_E_INVALID_PARAM;
}

u32 KvEventWait(KvHandle event, u32 ms) {
    return event ? KvHandleWait(event, ms) : kErrorInvalidHandle;
}

u32 KvEventSet(KvHandle event) {
    return Signal(event, true);
}

u32 KvEventReset(KvHandle event) {
    return Signal(event, false);
}

u32 KvEventClose(KvHandle event) {
    return event ? KvHandleClose(event) : kErrorInvalidHandle;
}

u32 KvMappingOpen(KvScope /*scope*/, const char* name, KvHandle* out) {
    return Open(Kind::Mapping, name, out);
}

u32 KvMappingCreate(KvScope /*scope*/, const char* name, u32 size, KvHandle* out) {
    return Create(Kind::Mapping, name, size, nullptr, out);
}

// Every view is the same memory inside the object and lasts only while the object does, so a
// handle must stay open. Unviewing has nothing to undo.
u32 KvMappingView(KvHandle mapping, u8** view, u32* size) {
    *view = ObjectOf(mapping).bytes.data();
    *size = Size32(ObjectOf(mapping).bytes);
    return 0;
}

void KvMappingUnview(u8* /*view*/) {}
