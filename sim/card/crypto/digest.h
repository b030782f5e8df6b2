// Hashing, also from a state that the host exported.
#pragma once

#include <openssl/evp.h>

#include "sim/card/bytes.h"

namespace sim::chip {

size_t DigestSize(const EVP_MD* hash);
size_t BlockSize(const EVP_MD* hash);
Bytes Digest(const EVP_MD* hash, ByteView data);

// The digest of a message whose first `hashed` bytes left the chaining words `state`, and which ends with `data`.
// Refused with 6FEB unless the state has the hash's size and stands at a block boundary.
Bytes FinishDigest(const EVP_MD* hash, ByteView state, uint32_t hashed, ByteView data);

}  // namespace sim::chip
