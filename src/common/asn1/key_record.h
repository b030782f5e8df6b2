// Conversions between KvKeyRecord and the DER forms of keys.
#pragma once

#include <kvtoken/keys.h>

#include "common/types.h"

// `der` is an RSAPublicKey for KV_KEY_RSA, and the point 04 || X || Y for a curve. Malformed input or an unknown type
// is KV_E_BAD_DATA.
u32 KvParsePublicKey(const u8* der, u32 len, u32 keyType, KvKeyRecord* out);

// The private key: an RSAPrivateKey of RFC 8017, or for SM2 one INTEGER. The output follows common/output.h.
u32 KvKeyRecordToDer(const KvKeyRecord* key, u8* out, u32* outLen);
