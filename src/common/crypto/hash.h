// Hashes whose running state can be exported and taken up elsewhere, so that the key can finish what the computer
// began. A context has one user at a time. A NULL argument, an unknown id, or a step that the id lacks is
// KV_E_INVALID_PARAM.
#pragma once

#include <kvtoken/keys.h>

#include "common/guard.h"
#include "common/types.h"

inline constexpr u32 kMd5DigestSize = 16;
inline constexpr u32 kSha1DigestSize = 20;
inline constexpr u32 kMd5Sha1DigestSize = kMd5DigestSize + kSha1DigestSize;
inline constexpr u32 kMaxDigestSize = 64;
inline constexpr u32 kMaxHashStateSize = 200;
inline constexpr u32 kMaxRawHashSize = 508;
inline constexpr u32 kMaxDigestInfoPrefixSize = 19;

struct KvHashContext;

// A `state` is imported with a processed count of 0; KV_HASH_RAW ignores it.
u32 KvHashInit(KvHashContext** out, const u8* state, KvHashAlgId hashAlgId);
// A second context that goes on from the same point.
u32 KvHashCopy(const KvHashContext* ctx, KvHashContext** out);
u32 KvHashFree(KvHashContext* ctx);
using KvHashPtr = Owned<KvHashContext, KvHashFree>;

// NULL data is refused even when `len` is 0.
u32 KvHashUpdate(KvHashContext* ctx, const u8* data, u32 len);
// The same for a view, which may be empty.
u32 KvHashUpdate(KvHashContext* ctx, ByteSpan data);
// Does not reset the context.
u32 KvHashFinal(KvHashContext* ctx, u8* out);

// Exports the chaining value, in the byte order of the algorithm's digest, and the number of bytes hashed. Exact only
// at a block boundary: an unfinished block is dropped, from the context too, and all but SM3 still count its bytes.
// For KV_HASH_RAW *processedBytes is required, and holds the capacity of `out` on entry; a value that does not fit
// zero-fills `out` and gives KV_E_BUFFER_TOO_SMALL with its length.
u32 KvHashGetState(KvHashContext* ctx, u8* out, u32* processedBytes);
// For KV_HASH_RAW this stores a value of `processedBytes` bytes; more than kMaxRawHashSize is KV_E_BAD_LENGTH.
u32 KvHashSetState(KvHashContext* ctx, const u8* state, u32 processedBytes);

// Each size is optional.
u32 KvHashGetInfo(const KvHashContext* ctx, u32* blockSize, u32* stateSize, u32* digestSize);
u32 KvHashGetSizesById(KvHashAlgId hashAlgId, u32* blockSize, u32* stateSize, u32* digestSize);
u32 KvHashGetAlgId(const KvHashContext* ctx, KvHashAlgId* hashAlgId);

// Returns the digest's length, or 0 for failure. An empty message is a failure.
u32 KvHashData(KvHashAlgId hashAlgId, const u8* data, u32 len, u8* out);

// Returns the length of what precedes the digest in a PKCS #1 DigestInfo, 0 when the id has none; `out` may be NULL.
u32 KvGetDigestInfoPrefix(KvHashAlgId hashAlgId, u8* out);
