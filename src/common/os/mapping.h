// The system's half of a named shared memory: mappings and their views. Only shared_memory.cpp uses it.
#pragma once

#include "common/os/sync.h"

// `name` is the caller's name, not yet qualified. Creating a mapping that exists opens it; a new one holds zeros.
u32 KvMappingOpen(KvScope scope, const char* name, KvHandle* out);
u32 KvMappingCreate(KvScope scope, const char* name, u32 size, KvHandle* out);

// Maps all of it for reading and writing. `size` is what can really be touched, which may be rounded up to pages.
u32 KvMappingView(KvHandle mapping, u8** view, u32* size);
void KvMappingUnview(u8* view);
