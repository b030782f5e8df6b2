#include "skf/handles.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "common/os/sync.h"

namespace {

struct Entry {
    u32 handle;
    SkfRef<SkfRecord> record;
    // The handles of every record that names this one among its owners, so that closing it searches nothing.
    std::unordered_set<u32> owned{};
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

Entry* FindEntry(u32 handle) {
    const size_t tag = handle >> kHandleTagShift;
    void* entry = nullptr;
    if (tag >= kSkfTagCount || KvListFindHandle(state.lists[tag], handle, &entry) != 0) return nullptr;
    return static_cast<Entry*>(entry);
}

// The owners of a record, other than itself.
template <class Step>
void ForEachOwner(const SkfRecord& record, Step step) {
    for (const u32 owner : record.owners) {
        if (owner != 0 && owner != record.handle) step(owner);
    }
}

// Takes the record out of its list and out of the sets of its owners.
void Forget(Entry& entry) {
    ForEachOwner(*entry.record, [&](u32 owner) {
        if (Entry* found = FindEntry(owner)) found->owned.erase(entry.handle);
    });
    KvListRemoveHandle(state.lists[entry.handle >> kHandleTagShift], entry.handle);
}

// The SKF mutex is held for so many records at a time, so that closing a device with many handles keeps no other
// device's callers waiting for long.
constexpr size_t kTakenAtOnce = 1024;

// The records that an owner owned, after the owner itself has gone: none of them can be given a new one.
void TakeOwned(u32 owner, const std::unordered_set<u32>& owned, std::vector<SkfRef<SkfRecord>>& taken) {
    const size_t ownerTag = owner >> kHandleTagShift;
    for (auto next = owned.begin(); next != owned.end();) {
        MutexGuard guard;
        if (guard.Acquire(state.mutex) != 0) return;
        for (size_t count = 0; count < kTakenAtOnce && next != owned.end(); ++count, ++next) {
            Entry* found = FindEntry(*next);
            // Closed meanwhile, by whoever took it; its handle may even have gone to a record of another owner.
            if (!found || found->record->owners[ownerTag] != owner) continue;
            taken.push_back(found->record);
            Forget(*found);
        }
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
    const Entry* entry = FindEntry(static_cast<u32>(value));
    return entry ? entry->record : nullptr;
}

u32 SkfAddRecord(SkfHandleTag tag, const SkfRef<SkfRecord>& record, HANDLE* out) {
    const auto index = static_cast<u32>(tag);
    MutexGuard guard;
    KV_TRY(guard.Acquire(state.mutex));
    KV_TRY(KvListNewHandle(state.lists[index], &record->handle));
    record->handle |= index << kHandleTagShift;
    record->owners[index] = record->handle;

    auto entry = std::make_unique<Entry>(Entry{record->handle, record});
    std::vector<Entry*> owners;
    bool orphan = false;
    ForEachOwner(*record, [&](u32 owner) {
        Entry* found = FindEntry(owner);
        orphan |= !found;
        if (found) owners.push_back(found);
    });
    // An owner that was closed meanwhile takes nothing new.
    if (orphan) return SAR_INVALIDHANDLEERR;
    ScopeExit unknown([&] {
        for (Entry* owner : owners) owner->owned.erase(record->handle);
    });
    for (Entry* owner : owners) owner->owned.insert(record->handle);
    KV_TRY(KvListPushFront(state.lists[index], entry.get()));
    unknown.Dismiss();
    std::ignore = entry.release();
    *out = reinterpret_cast<HANDLE>(uintptr_t{record->handle});  // NOLINT(performance-no-int-to-ptr)
    return 0;
}

std::vector<SkfRef<SkfRecord>> SkfTakeRecord(const SkfRecord& record) {
    std::vector<SkfRef<SkfRecord>> taken;
    std::unordered_set<u32> owned;
    {
        MutexGuard guard;
        if (guard.Acquire(state.mutex) != 0) return {};
        Entry* entry = FindEntry(record.handle);
        if (!entry || entry->record.get() != &record) return {};
        taken.reserve(entry->owned.size() + 1);  // before anything changes
        taken.push_back(entry->record);
        owned = std::move(entry->owned);
        Forget(*entry);
    }
    TakeOwned(record.handle, owned, taken);
    return taken;
}

std::vector<SkfRef<SkfRecord>> SkfTakeRecords(SkfHandleTag tag, const std::function<bool(const SkfRecord&)>& matches) {
    std::vector<SkfRef<SkfRecord>> chosen;
    {
        MutexGuard guard;
        if (guard.Acquire(state.mutex) != 0) return {};
        KvList* list = state.lists[static_cast<size_t>(tag)];
        for (void* entry = nullptr; KvListGetNext(list, entry, &entry) == 0;) {
            const SkfRef<SkfRecord>& record = static_cast<Entry*>(entry)->record;
            if (matches(*record)) chosen.push_back(record);
        }
    }
    std::vector<SkfRef<SkfRecord>> taken;
    for (const SkfRef<SkfRecord>& record : chosen) {
        // Nothing when one chosen before it owned it, or another thread closed it meanwhile.
        std::ranges::move(SkfTakeRecord(*record), std::back_inserter(taken));
    }
    return taken;
}
