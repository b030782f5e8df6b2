// A byte buffer that only grows. Two zero bytes always follow the data, so that it can be read as a text.
#pragma once

#include "common/guard.h"
#include "common/types.h"

struct KvAppendBuffer {
    u8* data;  // NULL until the first append
    u32 capacity;
    u32 used;
    u32 growthStep;
    u32 appendCount;
};

u32 KvAppendBufferCreate(KvAppendBuffer** out);
void KvAppendBufferFree(KvAppendBuffer* b);
using KvAppendBufferPtr = Owned<KvAppendBuffer, KvAppendBufferFree>;

// KV_E_NO_MEMORY leaves the buffer as it was.
u32 KvAppendBufferAppend(KvAppendBuffer* b, const void* data, u32 len);
const u8* KvAppendBufferData(const KvAppendBuffer* b);
u32 KvAppendBufferLength(const KvAppendBuffer* b);
