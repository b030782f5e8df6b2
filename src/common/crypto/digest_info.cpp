// The heads of the DigestInfo of RFC 8017: SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING }, up to the digest.
#include <algorithm>

#include "common/crypto/hash.h"

namespace {

using namespace std::string_view_literals;

struct Prefix {
    KvHashAlgId id;
    std::string_view bytes;  // the last is the length of the digest
};

// The entries contain zero bytes, which would end a plain C string early; the sv suffix keeps the
// full length.
constexpr Prefix kDigestInfoPrefixTable[] = {
    {KV_HASH_MD5, "\x30\x20\x30\x0C\x06\x08\x2A\x86\x48\x86\xF7\x0D\x02\x05\x05\x00\x04\x10"sv},
    {KV_HASH_SHA1, "\x30\x21\x30\x09\x06\x05\x2B\x0E\x03\x02\x1A\x05\x00\x04\x14"sv},
    {KV_HASH_SHA256, "\x30\x31\x30\x0D\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20"sv},
    {KV_HASH_SHA384, "\x30\x41\x30\x0D\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x02\x05\x00\x04\x30"sv},
    {KV_HASH_SHA512, "\x30\x51\x30\x0D\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x03\x05\x00\x04\x40"sv},
    {KV_HASH_SM3, "\x30\x30\x30\x0C\x06\x08\x2A\x81\x1C\xCF\x55\x01\x83\x11\x05\x00\x04\x20"sv},
    {KV_HASH_SHA3_224, "\x30\x2D\x30\x0D\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x07\x05\x00\x04\x1C"sv},
    {KV_HASH_SHA3_256, "\x30\x31\x30\x0D\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x08\x05\x00\x04\x20"sv},
    {KV_HASH_SHA3_384, "\x30\x41\x30\x0D\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x09\x05\x00\x04\x30"sv},
    {KV_HASH_SHA3_512, "\x30\x51\x30\x0D\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x0A\x05\x00\x04\x40"sv},
};

}  // namespace

// Returns the length of the prefix, 15 for SHA-1, or 0 for a hash without an entry. With a NULL
// `out` it only reports the length, so a caller can size its buffer first; `out` has no capacity
// check.
u32 KvGetDigestInfoPrefix(KvHashAlgId hashAlgId, u8* out) {
    const Prefix* prefix = std::ranges::find(kDigestInfoPrefixTable, hashAlgId, &Prefix::id);
    if (prefix == std::end(kDigestInfoPrefixTable)) return 0;
    if (out) std::ranges::copy(TextBytes(prefix->bytes), out);
    return Size32(prefix->bytes);
}

bool KvIsDigestInfoPrefix(ByteSpan prefix, u32 digestSize) {
    const Prefix* known = std::ranges::find(kDigestInfoPrefixTable, AsText(prefix), &Prefix::bytes);
    // The search compares whole strings, so an empty or cut prefix matches nothing. The test for a
    // match must come first, since back() needs a non-empty span. A match does not tell which hash
    // it was: SHA-256 and SHA3-256 both pass with 32.
    return known != std::end(kDigestInfoPrefixTable) && prefix.back() == digestSize;
}
