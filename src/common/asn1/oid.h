// Object identifiers as dotted text and as the value of a DER element. An arc has at most 32 bits.
#pragma once

#include "common/types.h"

inline constexpr u32 kMaxOidSize = 127;

// Returns the length of the value, or 0 when the text is no identifier or its first two arcs do not fit one byte.
u32 KvOidFromText(std::string_view text, MutableByteSpan out);

// KV_E_BAD_DATA for a malformed value; KV_E_BUFFER_TOO_SMALL when the text has been cut to fit.
u32 KvOidToText(const u8* oid, u32 len, char* out, u32 outSize);
