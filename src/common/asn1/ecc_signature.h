// From the DER form of an ECDSA or SM2 signature to the library's r || s. The outputs follow common/output.h.
#pragma once

#include "common/types.h"

// The input must be SEQUENCE { INTEGER r, INTEGER s } in strict DER: shortest lengths, positive numbers in their
// shortest form, nothing after them. Both halves get the length of the longer number.
u32 KvEccSigDerToRaw(const u8* der, u32 len, u8* out, u32* outLen);

// Both halves get `n` bytes; longer ones are KV_E_BAD_DATA.
u32 KvEccSigRawToFixed(u32 n, const u8* raw, u32 rawLen, u8* out, u32* outLen);
u32 KvEccSigDerToFixed(const u8* der, u32 len, u32 n, u8* out, u32* outLen);
