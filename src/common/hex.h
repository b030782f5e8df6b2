// Bytes as upper-case hexadecimal text without separators, and back.
#pragma once

#include "common/types.h"

// 0 for a character that is no digit.
u8 KvHexDigitValue(char c);

// `out` holds (length + 1) / 2 bytes; an odd last digit is a high nibble. Returns the number of bytes.
u32 KvHexToBytes(const char* hex, u8* out);

// `out` holds 2 * len + 1 characters. Returns the number of digits.
u32 KvBytesToHex(const u8* data, u32 len, char* out);
// The same without the leading zero bytes.
u32 KvBytesToHexTrimmed(const u8* data, u32 len, char* out);

// Unlike other size queries, this one reports a short *outLen even when `out` is NULL.
u32 KvBytesToHexChecked(const u8* data, u32 len, char* out, u32* outLen);
