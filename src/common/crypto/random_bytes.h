// libcrypto's generator. A failure is KV_E_RANDOM_FAILED and leaves zeros; an empty buffer is KV_E_INVALID_PARAM.
#pragma once

#include "common/types.h"

[[nodiscard]] u32 KvRandomBytes(u8* buf, u32 len);
// First mixes the time and the caller's process and thread into the generator.
[[nodiscard]] u32 KvRandomBytesSeeded(u8* buf, u32 len);
