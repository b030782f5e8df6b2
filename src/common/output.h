// How every layer hands out data of variable length.
//
// A NULL output asks only for the length. An output that is too small gets `tooSmall` and the needed length, and is
// left untouched. A NULL length is KV_E_INVALID_PARAM.
#pragma once

#include "common/types.h"

// The rule alone, for a caller that writes the output itself: go on only when this gives 0 and `out` is not NULL.
u32 KvClaimOutput(u32 needed, const void* out, u32* outLen, u32 tooSmall = KV_E_BUFFER_TOO_SMALL);

// The length counts the terminating NUL.
u32 KvGetStringOut(const char* src, u32 srcLen, char* out, u32* outLen);
u32 KvGetArrayOut(const void* src, u32 count, void* dst, u32* dstCount, u32 elemSize);
u32 KvGetBytesOut(const void* src, u32 len, u8* dst, u32* dstLen);

// The same for a view, with the calling layer's own code for a short buffer.
u32 KvGetBytesOut(ByteSpan src, u8* dst, u32* dstLen, u32 tooSmall = KV_E_BUFFER_TOO_SMALL);
