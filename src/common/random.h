// Random fills for keys, nonces, padding and handles. When the generator fails they give KV_E_RANDOM_FAILED, and the
// caller must not use the buffer.
#pragma once

#include "common/types.h"

[[nodiscard]] u32 KvGenRandom(u8* buf, u32 len);
[[nodiscard]] u32 KvGenRandomNonZero(u8* buf, u32 len);
