#include "token/hash_record.h"

#include <new>

#include "common/secret.h"

namespace {

void* KV_API CloneRecord(const void* record) {
    return new (std::nothrow) HashRecord(*static_cast<const HashRecord*>(record));
}

int KV_API CompareHandle(const void* record, const void* handle) {
    return static_cast<const HashRecord*>(record)->handle == *static_cast<const u32*>(handle) ? 0 : 1;
}

}  // namespace

u32 HashListCreate(KvList** out) {
    return KvListCreate(out, CloneRecord, HashRecordFree, CompareHandle);
}

void KV_API HashRecordFree(void* record) {
    const std::unique_ptr<HashRecord> hash(static_cast<HashRecord*>(record));
    if (!hash) return;
    if (hash->retained) KvAppendBufferFree(hash->retained);
    if (hash->soft) KvHashFree(hash->soft);
    KvSecureZero(hash.get(), sizeof(HashRecord));
}
