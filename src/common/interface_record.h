// How a table of functions is handed to a caller that may know an older, shorter form of it.
#pragma once

#include <algorithm>
#include <cstring>

#include "common/secret.h"
#include "common/types.h"

// Clears the `out->cbSize` bytes of the caller's record and copies as much as fits. cbSize becomes what was copied, and
// the version stays the caller's unless that is everything.
template <class Record>
void KvHandOutInterface(const Record& full, Record* out) {
    const u32 size = std::min(out->cbSize, full.cbSize);
    const u32 version = size == full.cbSize ? full.version : out->version;
    KvSecureZero(out, out->cbSize);
    std::memcpy(out, &full, size);
    out->cbSize = size;
    out->version = version;
}
