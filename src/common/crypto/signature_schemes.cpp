#include "common/crypto/signature_schemes.h"

#include "common/crypto/sm2.h"
#include "common/secret.h"

namespace {

using EcKey = Owned<EC_KEY, EC_KEY_free>;
using EcdsaSig = Owned<ECDSA_SIG, ECDSA_SIG_free>;

// (1 + d)^-1 in Montgomery form, by Fermat's theorem, which takes the same time for every d. NULL for d = n - 1.
BigNum InverseOfKeyPlusOne(const KvEccContext& ctx, const BIGNUM* d) {
    BN_MONT_CTX* mont = EC_GROUP_get_mont_data(ctx.group);
    BN_CTX* numbers = ctx.numbers.get();
    const BigNum exponent(BN_dup(ctx.order));
    const BigNum sum = SecretNumber();
    BigNum inverse = SecretNumber();
    const bool done = exponent && sum && inverse && BN_sub_word(exponent.get(), 2) &&
                      BN_mod_add_quick(sum.get(), d, BN_value_one(), ctx.order) && !BN_is_zero(sum.get()) &&
                      BN_mod_exp_mont_consttime(inverse.get(), sum.get(), exponent.get(), ctx.order, numbers, mont) &&
                      BN_to_montgomery(inverse.get(), inverse.get(), mont, numbers);
    return done ? std::move(inverse) : nullptr;
}

EcKey NewKey(const KvEccContext& ctx) {
    EcKey key(EC_KEY_new());
    if (key && !EC_KEY_set_group(key.get(), ctx.group)) key.reset();
    return key;
}

// libcrypto takes the leftmost bits of a digest, as many as the order has. So a number that has been cut to that
// length already is moved to the left of its bytes, or it would be cut a second time.
bool WriteEcdsaDigest(const KvEccContext& ctx, const BIGNUM* e, u8* out) {
    const int orderBits = BN_num_bits(ctx.order);
    const int spareBits = BN_num_bits(e) <= orderBits ? static_cast<int>(8 * ctx.coordLen) - orderBits : 0;
    const BigNum aligned = PublicNumber();
    return aligned && BN_lshift(aligned.get(), e, spareBits) && WriteNumber(aligned.get(), {out, ctx.coordLen});
}

}  // namespace

u32 Sm2Sign(const KvEccContext& ctx, const BIGNUM* d, const BIGNUM* e, SignaturePair& sig) {
    BN_CTX* numbers = ctx.numbers.get();
    const BigNum inverse = InverseOfKeyPlusOne(ctx, d);
    const BigNum sum = SecretNumber();
    sig = {PublicNumber(), SecretNumber()};
    if (!inverse || !sum || !sig.r || !sig.s) return KV_E_BAD_DATA;
    BIGNUM* r = sig.r.get();
    BIGNUM* s = sig.s.get();

    do {
        BigNum k;
        SecretArray<kSm2PointSize> point;
        KV_TRY(DrawKeyPair(ctx, k, point.data()));
        const BigNum x1 = PublicNumber({point.data(), kSm2Size});
        // s = (1 + d)^-1 (k - rd) is computed as (1 + d)^-1 (k + r) - r, which has one secret product.
        const bool done =
            x1 && BN_mod_add(r, e, x1.get(), ctx.order, numbers) &&
            BN_mod_add_quick(sum.get(), k.get(), r, ctx.order) &&
            BN_mod_mul_montgomery(s, inverse.get(), sum.get(), EC_GROUP_get_mont_data(ctx.group), numbers) &&
            BN_mod_sub_quick(s, s, r, ctx.order);
        if (!done) return KV_E_BAD_DATA;
    } while (BN_is_zero(r) || BN_is_zero(sum.get()) || BN_is_zero(s));
    return 0;
}

bool Sm2Verify(const KvEccContext& ctx, const EC_POINT* key, const BIGNUM* e, const SignaturePair& sig) {
    BN_CTX* numbers = ctx.numbers.get();
    const BigNum t = PublicNumber();
    const BigNum x1 = PublicNumber();
    const EcPoint point(EC_POINT_new(ctx.group));
    return t && x1 && point && BN_mod_add_quick(t.get(), sig.r.get(), sig.s.get(), ctx.order) && !BN_is_zero(t.get()) &&
           EC_POINT_mul(ctx.group, point.get(), sig.s.get(), key, t.get(), numbers) &&
           EC_POINT_get_affine_coordinates(ctx.group, point.get(), x1.get(), nullptr, numbers) &&
           BN_mod_add(t.get(), e, x1.get(), ctx.order, numbers) && BN_cmp(t.get(), sig.r.get()) == 0;
}

u32 EcdsaSign(const KvEccContext& ctx, const BIGNUM* d, const BIGNUM* e, SignaturePair& sig) {
    std::array<u8, kMaxEccCoordSize> digest;
    const EcKey key = NewKey(ctx);
    if (!key || !EC_KEY_set_private_key(key.get(), d) || !WriteEcdsaDigest(ctx, e, digest.data())) return KV_E_BAD_DATA;
    const EcdsaSig made(ECDSA_do_sign(digest.data(), static_cast<int>(ctx.coordLen), key.get()));
    if (!made) return RandomFailureOr(KV_E_BAD_DATA);
    sig = {BigNum(BN_dup(ECDSA_SIG_get0_r(made.get()))), BigNum(BN_dup(ECDSA_SIG_get0_s(made.get())))};
    return sig.r && sig.s ? 0 : KV_E_NO_MEMORY;
}

bool EcdsaVerify(const KvEccContext& ctx, const EC_POINT* key, const BIGNUM* e, const SignaturePair& sig) {
    const EcKey publicKey = NewKey(ctx);
    const EcdsaSig given(ECDSA_SIG_new());
    SignaturePair copy = {BigNum(BN_dup(sig.r.get())), BigNum(BN_dup(sig.s.get()))};
    if (!publicKey || !given || !copy.r || !copy.s) return false;
    ECDSA_SIG_set0(given.get(), copy.r.release(), copy.s.release());

    std::array<u8, kMaxEccCoordSize> digest;
    return EC_KEY_set_public_key(publicKey.get(), key) && WriteEcdsaDigest(ctx, e, digest.data()) &&
           ECDSA_do_verify(digest.data(), static_cast<int>(ctx.coordLen), given.get(), publicKey.get()) == 1;
}
