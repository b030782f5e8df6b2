// Adds and removes the layouts of KvPaddingType. `size` is the block length for KV_PAD_PKCS5 and KV_PAD_ISO9797, and
// the length of the whole padded block for the others. `out` and `outLen` are each optional, and `out` may be the
// input.
#pragma once

#include <kvtoken/keys.h>

#include "common/types.h"

// The bytes 00, block type and 00 around the padding string of PKCS #1, which types 1 and 9 may leave empty here.
inline constexpr u32 kPkcs1Overhead = 3;

// `out` must hold the padded length: *outLen is only written. KV_PAD_PKCS1_TYPE2 keeps eight bytes for its random
// string, and may give KV_E_RANDOM_FAILED.
[[nodiscard]] u32 KvPadBlock(const u8* data, u32 len, KvPaddingType type, u32 size, u8* out, u32* outLen);

// A bad padding is KV_E_BAD_DATA. `out` must hold `len` bytes; only KV_PAD_ISO9797 reads *outLen as the capacity.
// KV_PAD_PKCS1_TYPE2 demands at least eight bytes of random string, as RFC 8017 does, and may leave an empty message.
[[nodiscard]] u32 KvUnpadBlock(const u8* in, u32 len, KvPaddingType type, u32 size, u8* out, u32* outLen);
