#include "common/crypto/rsa.h"

#include <algorithm>

#include <openssl/rsa.h>

#include "common/crypto/hash.h"
#include "common/crypto/libcrypto.h"
#include "common/crypto/padding.h"
#include "common/secret.h"

namespace {

constexpr int kMaxExponentBits = 32;

using RsaKey = Owned<RSA, RSA_free>;
using Block = SecretArray<KV_RSA_MAX_BYTES>;

struct CrtParts {
    BigNum p, q, dP, dQ, qInv;
};

bool IsPublicExponent(const BIGNUM* e) {
    return !BN_is_zero(e) && BN_num_bits(e) <= kMaxExponentBits;
}

// NULL for an exponent that the library does not take.
RsaKey MakePublicKey(ByteSpan modulus, ByteSpan exponent) {
    RsaKey key(RSA_new());
    BigNum n = PublicNumber(modulus);
    BigNum e = PublicNumber(exponent);
    if (!key || !n || !e || !IsPublicExponent(e.get())) return nullptr;
    RSA_set0_key(key.get(), n.release(), e.release(), nullptr);
    return key;
}

BigNum MinusOne(const BigNum& number) {
    BigNum result = SecretNumber();
    if (result && !BN_sub(result.get(), number.get(), BN_value_one())) result.reset();
    return result;
}

// e = dP^-1 mod (p - 1). Nearly every key has 65537, as KvRsaGenerateKey makes them: when e * dP = 1 mod (p - 1) it is
// the inverse, found with one multiplication instead of the long search of an inversion. NULL without an inverse.
BigNum PublicExponentOf(const BigNum& dP, const BigNum& pLessOne, BN_CTX* numbers) {
    BigNum e = PublicNumber(kRsaDefaultExponent);
    const BigNum product = SecretNumber();
    if (!e || !product) return nullptr;
    const bool isDefault = BN_ucmp(e.get(), pLessOne.get()) < 0 &&
                           BN_mod_mul(product.get(), dP.get(), e.get(), pLessOne.get(), numbers) == 1 &&
                           BN_is_one(product.get()) == 1;
    if (!isDefault && !BN_mod_inverse(e.get(), dP.get(), pLessOne.get(), numbers)) return nullptr;
    return e;
}

// Whether e * exponent = 1 mod (prime - 1).
bool Inverts(const BIGNUM* e, const BigNum& exponent, const BigNum& primeLessOne, BN_CTX* numbers) {
    const BigNum product = SecretNumber();
    return product && BN_mod_mul(product.get(), exponent.get(), e, primeLessOne.get(), numbers) == 1 &&
           BN_is_one(product.get()) == 1;
}

// A result from damaged parts is wrong modulo one prime at least, and would give the other away. So p and q must be
// the factors of the key's own modulus n, as the caller has it: a damaged prime that is still prime would make a key
// of its own with the other parts, and pass any check against a modulus rebuilt from them. The exponent found from dP
// must fit dQ as well, or a dP damaged into the inverse of another small exponent would have libcrypto check and
// compute under that one. libcrypto then checks its result with e against n, and should the result be wrong, from
// damaged CRT exponents or a fault, computes it again with d, which the true factors make right. No result is given
// out that is not the key's.
//
// With primes of one length, as every key that the library makes has, and with the parts marked secret, libcrypto's
// CRT runs in constant time, and blinding is left off: it would draw and invert a new number modulo n in every call,
// which measured a third to two fifths more for each. Constant time is what guards the keys: the channel's lives for
// one negotiation, but a caller's key through SKF_ExtRSAPriKeyOperation may serve any number of calls, on inputs of
// the caller's choosing. With primes of different lengths libcrypto's CRT branches on the secret halves of the result,
// so such a key, which only a caller can bring, keeps blinding.
RsaKey MakePrivateKey(ByteSpan modulus, CrtParts parts) {
    if (!parts.p || !parts.q || !parts.dP || !parts.dQ || !parts.qInv) return nullptr;
    RsaKey key(RSA_new());
    const BigNumCtx numbers(BN_CTX_new());
    const BigNum pLessOne = MinusOne(parts.p);
    const BigNum qLessOne = MinusOne(parts.q);
    const BigNum phi = SecretNumber();
    const BigNum product = SecretNumber();
    BigNum n = PublicNumber(modulus);
    BigNum d = SecretNumber();
    if (!key || !numbers || !pLessOne || !qLessOne || !phi || !product || !n || !d) return nullptr;
    if (!BN_mul(product.get(), parts.p.get(), parts.q.get(), numbers.get()) || BN_cmp(product.get(), n.get()) != 0) {
        return nullptr;  // not the primes of this key
    }
    BigNum e = PublicExponentOf(parts.dP, pLessOne, numbers.get());
    const bool done = e && IsPublicExponent(e.get()) && Inverts(e.get(), parts.dQ, qLessOne, numbers.get()) &&
                      BN_mul(phi.get(), pLessOne.get(), qLessOne.get(), numbers.get()) &&
                      BN_mod_inverse(d.get(), e.get(), phi.get(), numbers.get());
    if (!done) return nullptr;
    RSA_set0_key(key.get(), n.release(), e.release(), d.release());
    RSA_set0_factors(key.get(), parts.p.release(), parts.q.release());
    RSA_set0_crt_params(key.get(), parts.dP.release(), parts.dQ.release(), parts.qInv.release());
    if (BN_num_bits(RSA_get0_p(key.get())) == BN_num_bits(RSA_get0_q(key.get()))) {
        RSA_set_flags(key.get(), RSA_FLAG_NO_BLINDING);
    }
    return key;
}

bool RunRaw(decltype(RSA_public_encrypt) operation, const RsaKey& key, u32 modLen, const u8* in, u8* out) {
    const int length = static_cast<int>(modLen);
    return RSA_size(key.get()) == length && operation(length, in, out, key.get(), RSA_NO_PADDING) == length;
}

u32 VerifySignature(u32 modLen, const u8* n, const u8* e, u32 eLen, ByteSpan expected, ByteSpan sig) {
    if (expected.empty() || sig.size() != modLen || expected.size() > modLen) {
        return KV_E_INVALID_PARAM;
    }
    Block block;
    u32 dataLen = 0;
    KV_TRY(KvRsaPublicRaw(modLen, n, e, eLen, sig.data(), block.data()));
    KV_TRY(KvUnpadBlock(block.data(), modLen, KV_PAD_PKCS1_TYPE1, modLen, block.data(), &dataLen));
    // Every byte counts: one left unchecked would let a signature be forged under a small exponent.
    const ByteSpan data(block.data(), dataLen);
    return data.size() == expected.size() && KvConstantTimeEqual(data, expected) ? 0 : KV_E_VERIFY_FAILED;
}

// Whether the id's digest is signed without a DigestInfo.
constexpr bool IsSignedBare(KvHashAlgId hashAlgId) {
    return hashAlgId == KV_HASH_MD5_SHA1 || hashAlgId == KV_HASH_RAW;
}

}  // namespace

u32 KvRsaGenerateKey(u32 bits, u8* n, u8* e, u8* d, u8* p, u8* q, u8* dP, u8* dQ, u8* qInv) {
    const u32 modLen = bits / 8;
    if (bits % 8 != 0 || !KvRsaIsModulusLength(modLen)) return KV_E_INVALID_PARAM;
    if (!n || !e || !d || !p || !q || !dP || !dQ || !qInv) return KV_E_INVALID_PARAM;
    const LibcryptoScope scope;
    const RsaKey key(RSA_new());
    const BigNum exponent = PublicNumber(kRsaDefaultExponent);
    if (!key || !exponent) return KV_E_NO_MEMORY;
    if (RSA_generate_key_ex(key.get(), static_cast<int>(bits), exponent.get(), nullptr) != 1) {
        return RandomFailureOr(KV_E_GENERIC_FAILURE);
    }

    const u32 half = modLen / 2;
    const auto write = [&key](auto part, u8* out, u32 length) { return WriteNumber(part(key.get()), {out, length}); };
    const bool done = write(RSA_get0_n, n, modLen) && write(RSA_get0_e, e, Size32(kRsaDefaultExponent)) &&
                      write(RSA_get0_d, d, modLen) && write(RSA_get0_p, p, half) && write(RSA_get0_q, q, half) &&
                      write(RSA_get0_dmp1, dP, half) && write(RSA_get0_dmq1, dQ, half) &&
                      write(RSA_get0_iqmp, qInv, half);
    return done ? 0 : KV_E_BAD_DATA;
}

u32 KvRsaPublicRaw(u32 modLen, const u8* n, const u8* e, u32 eLen, const u8* in, u8* out) {
    if (!KvRsaIsModulusLength(modLen) || !n || !e || eLen > KV_RSA_MAX_BYTES || !in || !out) return KV_E_INVALID_PARAM;
    const LibcryptoScope scope;
    const RsaKey key = MakePublicKey({n, modLen}, {e, eLen});
    if (!key) return KV_E_INVALID_PARAM;
    return RunRaw(RSA_public_encrypt, key, modLen, in, out) ? 0 : KV_E_BAD_DATA;
}

u32 KvRsaPrivateRaw(u32 modLen, const u8* n, const u8* p, const u8* q, const u8* dP, const u8* dQ, const u8* qInv,
                    const u8* in, u8* out) {
    if (!KvRsaIsModulusLength(modLen) || !n || !p || !q || !dP || !dQ || !qInv || !in || !out) {
        return KV_E_INVALID_PARAM;
    }
    const LibcryptoScope scope;
    const auto part = [modLen](const u8* bytes) { return SecretNumber({bytes, modLen / 2}); };
    const RsaKey key = MakePrivateKey({n, modLen}, {part(p), part(q), part(dP), part(dQ), part(qInv)});
    if (!key) return KV_E_INVALID_PARAM;

    Block result;
    if (!RunRaw(RSA_private_decrypt, key, modLen, in, result.data())) return KV_E_BAD_DATA;
    std::copy_n(result.begin(), modLen, out);
    return 0;
}

u32 KvRsaVerifyRaw(u32 modLen, const u8* n, const u8* e, u32 eLen, KvHashAlgId hashAlgId, const u8* digest,
                   u32 digestLen, const u8* sig, u32 sigLen) {
    if (!digest || !sig || !KvRsaIsModulusLength(modLen) || digestLen > modLen) return KV_E_INVALID_PARAM;
    Block expected;
    const u32 prefixLen = KvGetDigestInfoPrefix(hashAlgId, expected.data());
    if (prefixLen == 0 && !IsSignedBare(hashAlgId)) return KV_E_INVALID_PARAM;
    u32 hashLen = 0;
    if (hashAlgId != KV_HASH_RAW &&
        (KvHashGetSizesById(hashAlgId, nullptr, nullptr, &hashLen) != 0 || digestLen != hashLen)) {
        return KV_E_INVALID_PARAM;
    }
    if (prefixLen > modLen - digestLen) return KV_E_INVALID_PARAM;
    std::copy_n(digest, digestLen, &expected[prefixLen]);
    return VerifySignature(modLen, n, e, eLen, {expected.data(), prefixLen + digestLen}, {sig, sigLen});
}

u32 KvRsaVerifyExact(u32 modLen, const u8* n, const u8* e, u32 eLen, ByteSpan expected, ByteSpan sig) {
    return VerifySignature(modLen, n, e, eLen, expected, sig);
}
