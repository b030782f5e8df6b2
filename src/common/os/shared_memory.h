// Named memory shared between processes, each with a companion mutex that guards its bytes.
//
// Whoever comes first creates the memory, zero-filled, and decides its size. Any local process can write to it, and
// may have made it smaller than this one asked for: check KvShmGetSize before using the pointer, and treat the bytes
// as outside input.
#pragma once

#include "common/guard.h"
#include "common/os/sync.h"
#include "common/types.h"

struct KvShmHandle {
    KvHandle mapping;
    KvHandle mutex;
    u8* view;      // a word with the total size, then the user's bytes
    u32 userSize;  // checked against the view when it was opened
};

// Size 0 only opens.
u32 KvShmCreateOrOpenLocal(const char* name, u32 size, KvShmHandle** out);
u32 KvShmOpen(KvScope scope, const char* name, KvShmHandle** out);
u32 KvShmClose(KvShmHandle* h);
using KvShmPtr = Owned<KvShmHandle, KvShmClose>;

// The user's bytes, which are aligned to four bytes only.
u32 KvShmGetPointer(KvShmHandle* h, u8** out);
u32 KvShmGetSize(KvShmHandle* h, u32* out);

u32 KvShmLockTimeout(KvShmHandle* h, u32 ms);
u32 KvShmLock(KvShmHandle* h);
u32 KvShmUnlock(KvShmHandle* h);

// Both take the companion mutex for the copy.
u32 KvShmRead(KvShmHandle* h, u32 offset, void* dst, u32 len);
u32 KvShmWrite(KvShmHandle* h, u32 offset, const void* src, u32 len);
