// The one rule by which every process of the system names a shared object: prefix, kind word, the caller's name.
// A name that is too long is cut.
#pragma once

#include "common/os/sync.h"

inline constexpr u32 kObjectNameSize = 260;
inline constexpr u32 kEventNameSize = 256;

u32 KvBuildObjectName(const char* name, char* out, const char* kindWord, KvScope scope, u32 outSize);
u32 KvBuildMutexName(KvScope scope, const char* name, char* out, u32 outSize);
u32 KvBuildEventName(KvScope scope, const char* name, char* out, u32 outSize);
u32 KvBuildShmName(KvScope scope, const char* name, char* out, u32 outSize);
