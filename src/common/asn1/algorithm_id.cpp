/*
 * Tells what an algorithm OID in a certificate stands for: it is turned into dotted text and
 * looked up in one table that gives a class and a hash. Key types, signatures, digests and curves
 * share that table, so one lookup serves for all. KvParseAlgorithmIdentifier adds a second lookup
 * for elliptic curves, whose curve is named in the parameters.
 */
#include "common/asn1/algorithm_id.h"

#include <algorithm>

#include "common/asn1/oid.h"

namespace {

// Longer than every OID in the table.
constexpr u32 kOidTextSize = 32;

struct AlgorithmOid {
    std::string_view text;
    u32 oidClass;
    KvHashAlgId hashAlg;
};

// Whole texts are compared, so an OID that merely begins like a known one is not found.
constexpr AlgorithmOid kAlgorithmOids[] = {
    {"1.3.14.3.2.26", KV_OID_DIGEST, KV_HASH_SHA1},
    {"2.16.840.1.101.3.4.2.1", KV_OID_DIGEST, KV_HASH_SHA256},
    {"2.16.840.1.101.3.4.2.2", KV_OID_DIGEST, KV_HASH_SHA384},
    {"2.16.840.1.101.3.4.2.3", KV_OID_DIGEST, KV_HASH_SHA512},
    {"1.2.156.10197.1.401", KV_OID_DIGEST, KV_HASH_SM3},

    {"1.2.840.113549.1.1.1", KV_OID_RSA, 0},
    {"1.2.840.113549.1.1.4", KV_OID_RSA, KV_HASH_MD5},
    {"1.2.840.113549.2.5", KV_OID_RSA, KV_HASH_MD5},
    {"1.2.840.113549.1.1.5", KV_OID_RSA, KV_HASH_SHA1},
    {"1.3.14.3.2.29", KV_OID_RSA, KV_HASH_SHA1},
    {"1.2.840.113549.1.1.11", KV_OID_RSA, KV_HASH_SHA256},
    {"1.2.840.113549.1.1.12", KV_OID_RSA, KV_HASH_SHA384},
    {"1.2.840.113549.1.1.13", KV_OID_RSA, KV_HASH_SHA512},
    {"1.2.156.10197.1.504", KV_OID_RSA, KV_HASH_SM3},

    {"1.2.156.10197.1.301", KV_OID_SM2, 0},
    {"1.2.156.10197.1.301.1", KV_OID_SM2, 0},
    {"1.2.156.10197.1.301.2", KV_OID_SM2, 0},
    {"1.2.156.10197.1.301.3", KV_OID_SM2, 0},
    {"1.2.156.10197.1.501", KV_OID_SM2, KV_HASH_SM3},

    {"1.2.840.10045.2.1", KV_OID_ECC, 0},
    {"1.2.840.10045.4.1", KV_OID_ECC, KV_HASH_SHA1},
    {"1.2.840.10045.4.3.2", KV_OID_ECC, KV_HASH_SHA256},
    {"1.2.840.10045.4.3.3", KV_OID_ECC, KV_HASH_SHA384},
    {"1.2.840.10045.4.3.4", KV_OID_ECC, KV_HASH_SHA512},

    {"1.2.840.10045.3.1.1", KV_CURVE_P192, 0},
    {"1.3.132.0.33", KV_CURVE_P224, 0},
    {"1.2.840.10045.3.1.7", KV_CURVE_P256, 0},
    {"1.3.132.0.34", KV_CURVE_P384, 0},
    {"1.3.132.0.35", KV_CURVE_P521, 0},
    {"1.3.132.0.31", KV_CURVE_SECP192K1, 0},
    {"1.3.132.0.32", KV_CURVE_SECP224K1, 0},
    {"1.3.132.0.10", KV_CURVE_SECP256K1, 0},

    {"1.3.6.1.4.1.4929.1.7", KV_OID_PRIVATE, 0},
};

}  // namespace

u32 KvDerNodeOidToText(const KvDerNode* node, char* out, u32 outSize) {
    if (!HasTag(node, kDerOid)) return KV_E_BAD_DATA;
    return KvOidToText(node->value.data(), node->valueLength, out, outSize);
}

u32 KvClassifyAlgorithmOid(const KvDerNode* oid, u32* oidClass, KvHashAlgId* hashAlg) {
    if (!oidClass || !hashAlg) return KV_E_INVALID_PARAM;
    char text[kOidTextSize];
    // Too little room is bad data as well: an OID that does not fit cannot be in the table. The
    // outputs are written only once the OID is found.
    if (KvDerNodeOidToText(oid, text, kOidTextSize) != 0) return KV_E_BAD_DATA;
    const AlgorithmOid* known = std::ranges::find(kAlgorithmOids, std::string_view(text), &AlgorithmOid::text);
    if (known == std::end(kAlgorithmOids)) return KV_E_BAD_DATA;
    *oidClass = known->oidClass;
    *hashAlg = known->hashAlg;
    return 0;
}

u32 KvParseAlgorithmIdentifier(const KvDerNode* node, u32* oidClass, KvHashAlgId* hashAlg) {
    if (!HasTag(node, kDerSequence)) return KV_E_BAD_DATA;
    const auto [algorithm, parameters] = FirstChildren<2>(node);
    KV_TRY(KvClassifyAlgorithmOid(algorithm, oidClass, hashAlg));
    // Only ECC goes on to the parameters. 1.2.840.10045.2.1 with the parameter 1.2.840.10045.3.1.7
    // ends as KV_CURVE_P256 with hash 0.
    if (*oidClass != KV_OID_ECC) return 0;

    *oidClass = KV_OID_DIGEST;
    // The row of a curve has hash 0, which must not replace the hash of the signature's own OID.
    KvHashAlgId ignored = 0;
    // Without an OID in the parameters the class stays KV_OID_DIGEST: 1.2.840.10045.4.3.2 alone
    // gives that and SHA-256, and the certificate parser then takes the curve from the issuer's
    // key. An OID that is there but unknown is an error.
    return HasTag(parameters, kDerOid) ? KvClassifyAlgorithmOid(parameters, oidClass, &ignored) : 0;
}
