// What a caller's memory holds for reading, for the arguments whose length only their own contents tell.
#pragma once

#include "common/types.h"

// How many of the `limit` bytes from `address` on lie in committed pages that may be read.
u32 CspReadableLength(const void* address, u32 limit);

inline bool CspIsReadable(const void* address, u32 length) {
    return CspReadableLength(address, length) == length;
}
