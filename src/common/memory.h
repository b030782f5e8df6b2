// Copies that are bounded by their destination, and small operations on bytes. Ranges may overlap.
#pragma once

#include "common/types.h"

// A copy that cannot be done zero-fills the destination, so that no stale data is taken for the result.
u32 KvMemCopyChecked(void* dst, u32 dstLen, const void* src, u32 len);
bool KvMemCopy(void* dst, u32 dstLen, const void* src, u32 len);
// Leaves the destination untouched when the copy cannot be done.
bool KvMemMove(void* dst, u32 dstLen, const void* src, u32 len);

// Orders like memcmp, the shorter first; NULL counts as empty. Not for secrets: see KvConstantTimeEqual.
int KvMemCompare(const void* a, u32 aLen, const void* b, u32 bLen);

void KvReverseBytes(u8* buf, u32 len);
void KvXorBytes(const u8* src, u8* dst, u32 n);

// A heap copy of `src`, or zeros when that is NULL.
u32 KvBufferAllocCopy(void** out, const void* src, u32 len);
void KvBufferFree(void** p);
