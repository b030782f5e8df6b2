// What the algorithm identifiers in a certificate stand for. One that the library does not know is KV_E_BAD_DATA.
#pragma once

#include <kvtoken/keys.h>

#include "common/asn1/der_tree.h"

// The OID of a curve has its KvCurveId as its class.
enum KvOidClass : u32 {
    KV_OID_DIGEST = 0,  // also an ECDSA signature that names no curve
    KV_OID_RSA = KV_KEY_RSA,
    KV_OID_SM2 = KV_KEY_SM2,
    KV_OID_ECC = 3,
    KV_OID_PRIVATE = 4,  // 1.3.6.1.4.1.4929.1.7
};

u32 KvDerNodeOidToText(const KvDerNode* node, char* out, u32 outSize);

// *hashAlg is 0 when the OID names no hash.
u32 KvClassifyAlgorithmOid(const KvDerNode* oid, u32* oidClass, KvHashAlgId* hashAlg);

// The same for a whole AlgorithmIdentifier, where KV_OID_ECC gives way to the class of the curve in the parameters.
u32 KvParseAlgorithmIdentifier(const KvDerNode* node, u32* oidClass, KvHashAlgId* hashAlg);
