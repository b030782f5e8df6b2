// The two schemes behind KvEccSign and KvEccVerifyHash, which have loaded and checked the key.
#pragma once

#include "common/crypto/curve.h"

// The halves of a signature.
struct SignaturePair {
    BigNum r;
    BigNum s;
};

u32 Sm2Sign(const KvEccContext& ctx, const BIGNUM* d, const BIGNUM* e, SignaturePair& sig);
bool Sm2Verify(const KvEccContext& ctx, const EC_POINT* key, const BIGNUM* e, const SignaturePair& sig);

u32 EcdsaSign(const KvEccContext& ctx, const BIGNUM* d, const BIGNUM* e, SignaturePair& sig);
bool EcdsaVerify(const KvEccContext& ctx, const EC_POINT* key, const BIGNUM* e, const SignaturePair& sig);
