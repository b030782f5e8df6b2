// Encryption and signature checks with the public key in a KvKeyRecord of any type, whose lengths are checked here.
// A key type that cannot do it is KV_E_NOT_SUPPORTED; a wrong signature is KV_E_VERIFY_FAILED.
#pragma once

#include <kvtoken/keys.h>

#include "common/types.h"

// RSA takes one block that the caller has padded; SM2 gives C1 || C3 || C2. The output follows common/output.h.
u32 KvPkEncrypt(const KvKeyRecord* pub, const u8* in, u32 inLen, u8* out, u32* outLen);

// The digest has the length of the hash for RSA and SM2, and the coordinate length for the other curves.
u32 KvPkVerifyDigest(const KvKeyRecord* pub, KvHashAlgId hashAlgId, const u8* digest, const u8* sig, u32 sigLen);

// `withZ` makes an SM2 key hash Z, with the default id, before the message.
u32 KvPkVerifyMessage(const KvKeyRecord* pub, bool withZ, KvHashAlgId hashAlgId, const u8* msg, u32 len, const u8* sig,
                      u32 sigLen);
