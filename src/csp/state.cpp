#include "csp/state.h"

#include "common/library.h"
#include "common/list.h"
#include "config/profile_hooks.h"
#include "csp/algorithms.h"
#include "csp/context_key.h"
#include "csp/results.h"
#include "slot/client.h"

namespace {

enum CspHandleTag : u32 { kContextTag = 1, kHashTag = 2, kKeyTag = 3 };

// Plain pointers: at process exit no destructor may wait for a lock that a thread died with.
KvHandle cspMutex = nullptr;
KvList* contexts = nullptr;  // NULL until the provider has started
KvList* keys = nullptr;
KvList* hashes = nullptr;

int KV_API CompareHandles(const void* record, const void* handle) {
    return *static_cast<const u32*>(record) != *static_cast<const u32*>(handle);
}

template <class Record>
int KV_API CompareOwners(const void* record, const void* owner) {
    return static_cast<const Record*>(record)->owner != owner;
}

void KV_API CspContextRecFree(void* record) {
    KvListRemoveAll(keys, record, CompareOwners<CspKeyRecord>);
    KvListRemoveAll(hashes, record, CompareOwners<CspHashRecord>);
    delete static_cast<CspContextRecord*>(record);
}

void KV_API FreeKey(void* record) {
    KvSecureZero(record, sizeof(CspKeyRecord));
    delete static_cast<CspKeyRecord*>(record);
}

// The Slot hash of an earlier attach went with it, and its handle may name another caller's hash now.
void KV_API FreeHash(void* record) {
    const std::unique_ptr<CspHashRecord> hash(static_cast<CspHashRecord*>(record));
    if (CspIsCurrentAttach(hash->owner->slot, hash->attachNonce)) CallSlotHashRelease(hash->slotHash);
}

// The record is filled only once it is in the list, so that no failure leaves a secret on the heap.
template <class Record>
u32 AddEmpty(KvList* list, CspHandleTag tag, Record*& added, u32& handle) {
    KV_TRY(KvListNewHandle(list, &handle));
    handle |= tag << kHandleTagShift;
    auto record = std::make_unique<Record>();
    record->handle = handle;  // the list reads it as it adds the record
    KV_TRY(KvListPushFront(list, record.get()));
    added = record.release();
    return 0;
}

template <class Source>
u32 Add(KvList* list, CspHandleTag tag, Source&& source, CspHandle* out) {
    std::remove_cvref_t<Source>* record = nullptr;
    u32 handle = 0;
    KV_TRY(AddEmpty(list, tag, record, handle));
    *record = std::forward<Source>(source);
    *out = record->handle = handle;
    return 0;
}

template <class Record>
u32 Lookup(KvList* list, u32 handle, Record*& record) {
    void* found = nullptr;
    if (KvListFindHandle(list, handle, &found) != 0) return KV_E_NOT_FOUND;
    record = static_cast<Record*>(found);
    return 0;
}

u32 StartSlotClient() {
    KV_TRY(KvLibInit());
    const u32 result = SlotClientInit();
    if (result != 0) KvLibFinal();
    return result;
}

}  // namespace

void CspCreateMutex() {
    KvMutexCreate(nullptr, &cspMutex);
}

u32 CspLock(MutexGuard& guard) {
    return guard.Acquire(cspMutex);
}

u32 CspInitialize() {
    if (contexts) return 0;
    KvListPtr contextList;
    KvListPtr keyList;
    KvListPtr hashList;
    KV_TRY(KvListCreate(Out(contextList), nullptr, CspContextRecFree, CompareHandles));
    KV_TRY(KvListCreate(Out(keyList), nullptr, FreeKey, CompareHandles));
    KV_TRY(KvListCreate(Out(hashList), nullptr, FreeHash, CompareHandles));

    const ProfileConfig* config = nullptr;
    KV_TRY(GetConfig(&config));
    KV_TRY(StartSlotClient());
    CspSmAlgIds = {config->algSm2Sign, config->algSm2Keyx, config->algSm3,
                   config->algSm1,     config->algSm4,     config->algSsf33};
    keys = keyList.release();
    hashes = hashList.release();
    contexts = contextList.release();
    return 0;
}

void CspUninitialize() {
    if (contexts) {
        for (KvList** list : {&contexts, &keys, &hashes}) KvListDestroy(std::exchange(*list, nullptr));
        SlotClientFinal();
    }
    if (cspMutex) KvHandleClose(std::exchange(cspMutex, nullptr));
}

u32 CspAddContextRecord(const CspContextRecord& context, CspHandle* handle) {
    return Add(contexts, kContextTag, context, handle);
}

u32 CspAddKeyRecord(const CspKeyRecord& key, CspHandle* handle) {
    return Add(keys, kKeyTag, key, handle);
}

u32 CspAddHashRecord(CspHashRecord hash, CspHandle* handle) {
    return Add(hashes, kHashTag, std::move(hash), handle);
}

u32 CspLookupContext(CspHandle handle, CspContextRecord*& context) {
    return Lookup(contexts, handle, context);
}

u32 CspLookupKey(CspHandle handle, const CspContextRecord& owner, CspKeyRecord*& key) {
    KV_TRY(Lookup(keys, handle, key));
    return key->owner == &owner ? 0 : kNteBadKey;
}

u32 CspLookupHash(CspHandle handle, CspHashRecord*& hash) {
    KV_TRY(Lookup(hashes, handle, hash));
    return hash->attachNonce == hash->owner->key.attachNonce ? 0 : kScardRemovedCard;
}

u32 CspFindHashToDestroy(CspHandle handle, CspHashRecord*& hash) {
    return Lookup(hashes, handle, hash);
}

u32 CspRemove(const CspContextRecord& context) {
    return KvListRemoveHandle(contexts, context.handle);
}

u32 CspRemove(const CspKeyRecord& key) {
    return KvListRemoveHandle(keys, key.handle);
}

u32 CspRemove(const CspHashRecord& hash) {
    return KvListRemoveHandle(hashes, hash.handle);
}
