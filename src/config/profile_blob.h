// The bank's profile, as the build compiles it from profile.toml.
//
// It is a run of records, little-endian: a ProfileItemKey, a u32 length, the value. The value of a text is in turn a
// run of: a u8 language column, a u32 length, UTF-8 with its NUL.
#pragma once

#include "common/types.h"
#include "profile_keys.h"

extern const ByteSpan ProfileBlob;
