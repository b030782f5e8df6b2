#include "skf/handles.h"

#include "common/os/sync.h"

namespace {

struct Entry {
    u32 handle;
    SkfRef<SkfRecord> record;
};

// Plain pointers: at process exit nothing may be torn down behind the back of threads that died inside a call.
struct SkfRuntimeState {
    KvHandle mutex;
    std::array<KvList*, kSkfTagCount> lists;
};
constinit SkfRuntimeState state{};

void KV_API FreeEntry(void* entry) {
    delete static_cast<Entry*>(entry);
}

int KV_API CompareEntry(const void* entry, const void* handle) {
    return static_cast<const Entry*>(entry)->handle == *static_cast<const u32*>(handle) ? 0 : 1;
}

template <class Predicate>
void Collect(KvList* list, Predicate matches, std::vector<SkfRef<SkfRecord>>& found) {
    for (void* entry = nullptr; KvListGetNext(list, entry, &entry) == 0;) {
        const SkfRef<SkfRecord>& record = static_cast<Entry*>(entry)->record;
        if (matches(*record)) found.push_back(record);
    }
}

}  // namespace

u32 SkfCreateHandleLists() {
    for (KvList*& list : state.lists) KV_TRY(KvListCreate(&list, nullptr, FreeEntry, CompareEntry));
    return KvMutexCreate(nullptr, &state.mutex);
}

void SkfDestroyHandleLists() {
    for (KvList* list : state.lists) {
        if (list) KvListDestroy(list);
    }
    if (state.mutex) KvHandleClose(state.mutex);
    state = {};
}

SkfRef<SkfRecord> SkfResolveHandle(HANDLE handle) {
    const auto value = reinterpret_cast<uintptr_t>(handle);
    const size_t tag = value >> kHandleTagShift;
    MutexGuard guard;
    if (tag >= kSkfTagCount || !state.mutex || guard.Acquire(state.mutex) != 0) return nullptr;
    const auto key = static_cast<u32>(value);
    void* entry = nullptr;
    return KvListFind(state.lists[tag], &key, &entry) == 0 ? static_cast<Entry*>(entry)->record : nullptr;
}

u32 SkfAddRecord(SkfHandleTag tag, const SkfRef<SkfRecord>& record, HANDLE* out) {
    const auto index = static_cast<u32>(tag);
    MutexGuard guard;
    KV_TRY(guard.Acquire(state.mutex));
    KV_TRY(KvListNewHandle(state.lists[index], &record->handle));
    record->handle |= index << kHandleTagShift;
    record->owners[index] = record->handle;

    auto entry = std::make_unique<Entry>(Entry{record->handle, record});
    KV_TRY(KvListPushFront(state.lists[index], entry.get()));
    std::ignore = entry.release();
    *out = reinterpret_cast<HANDLE>(uintptr_t{record->handle});  // NOLINT(performance-no-int-to-ptr)
    return 0;
}

std::vector<SkfRef<SkfRecord>> SkfTakeRecords(SkfHandleTag tag, const std::function<bool(const SkfRecord&)>& matches) {
    MutexGuard guard;
    if (guard.Acquire(state.mutex) != 0) return {};
    const auto index = static_cast<size_t>(tag);
    std::vector<SkfRef<SkfRecord>> chosen;
    Collect(state.lists[index], matches, chosen);

    std::vector<SkfRef<SkfRecord>> taken;
    for (const SkfRef<SkfRecord>& owner : chosen) {
        const auto isOwned = [&](const SkfRecord& record) { return record.owners[index] == owner->handle; };
        for (KvList* list : state.lists) Collect(list, isOwned, taken);
    }
    for (const SkfRef<SkfRecord>& record : taken) {
        KvListRemove(state.lists[record->handle >> kHandleTagShift], &record->handle);
    }
    return taken;
}
