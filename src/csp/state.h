// The provider's process-wide state: its records, and the mutex under which every call runs.
#pragma once

#include "common/os/sync.h"
#include "csp/records.h"

// For DllMain.
void CspCreateMutex();
void CspUninitialize();

[[nodiscard]] u32 CspLock(MutexGuard& guard);

// The rest needs the mutex.

// Does nothing after its first success.
u32 CspInitialize();

// Each stores a copy under a new handle.
u32 CspAddContextRecord(const CspContextRecord& context, CspHandle* handle);
u32 CspAddKeyRecord(const CspKeyRecord& key, CspHandle* handle);
// On success the list has taken over the Slot hash.
u32 CspAddHashRecord(CspHashRecord hash, CspHandle* handle);

// An unknown handle is KV_E_NOT_FOUND, the key of another context kNteBadKey, and a hash made before the context's
// key was last attached SCARD_W_REMOVED_CARD: it went with that attach.
u32 CspLookupContext(CspHandle handle, CspContextRecord*& context);
u32 CspLookupKey(CspHandle handle, const CspContextRecord& owner, CspKeyRecord*& key);
u32 CspLookupHash(CspHandle handle, CspHashRecord*& hash);
// Also a hash that is gone with its attach.
u32 CspFindHashToDestroy(CspHandle handle, CspHashRecord*& hash);

// A context takes its keys and hashes with it.
u32 CspRemove(const CspContextRecord& context);
u32 CspRemove(const CspKeyRecord& key);
u32 CspRemove(const CspHashRecord& hash);
