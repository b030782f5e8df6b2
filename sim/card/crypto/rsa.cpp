#include "sim/card/crypto/rsa.h"

#include "sim/card/crypto/digest.h"
#include "sim/card/wire.h"

namespace sim::chip {
namespace {

Number UsualExponent() {
    return ToNumber(BigEndian(RSA_F4, RsaKey::kExponentSize));
}

Number Predecessor(const Number& value) {
    Number result = NewNumber();
    Check(BN_sub(result.get(), value.get(), BN_value_one()));
    return result;
}

Number Product(const Number& a, const Number& b) {
    Number result = NewNumber();
    Check(BN_mul(result.get(), a.get(), b.get(), NewScratch().get()));
    return result;
}

Number Remainder(const Number& value, const Number& modulus) {
    Number result = NewNumber();
    Check(BN_mod(result.get(), value.get(), modulus.get(), NewScratch().get()));
    return result;
}

Number Inverse(const Number& value, const Number& modulus) {
    return Own(BN_mod_inverse(nullptr, value.get(), modulus.get(), NewScratch().get()), BN_free);
}

}  // namespace

RsaKey::RsaKey() : key_(Own(RSA_new(), RSA_free)) {
    // Blinding would only slow the emulated runs down.
    RSA_set_flags(key_.get(), RSA_FLAG_NO_BLINDING);
}

RsaKey RsaKey::Build(Number p, Number q, Number e) {
    Number n = Product(p, q);
    Number d = Inverse(e, Product(Predecessor(p), Predecessor(q)));
    Number dP = Remainder(d, Predecessor(p));
    Number dQ = Remainder(d, Predecessor(q));
    Number qInv = Inverse(q, p);
    RsaKey key;
    RSA_set0_key(key.key_.get(), n.release(), e.release(), d.release());
    RSA_set0_factors(key.key_.get(), p.release(), q.release());
    RSA_set0_crt_params(key.key_.get(), dP.release(), dQ.release(), qInv.release());
    return key;
}

RsaKey RsaKey::Generate(size_t size) {
    RsaKey key;
    Check(RSA_generate_key_ex(key.key_.get(), static_cast<int>(size * 8), UsualExponent().get(), nullptr));
    return key;
}

RsaKey RsaKey::FromPrimes(const char* hexP, const char* hexQ) {
    return Build(HexNumber(hexP), HexNumber(hexQ), UsualExponent());
}

RsaKey RsaKey::FromModulus(ByteView modulus) {
    RsaKey key;
    RSA_set0_key(key.key_.get(), ToNumber(modulus).release(), UsualExponent().release(), nullptr);
    return key;
}

RsaKey RsaKey::FromCrtParts(ByteView parts) {
    const size_t half = parts.size() / kCrtPartCount;
    Reader reader(parts);
    Number p = ToNumber(reader.Take(half));
    Number q = ToNumber(reader.Take(half));
    Number e = Inverse(ToNumber(reader.Take(half)), Predecessor(p));
    RsaKey key = Build(std::move(p), std::move(q), std::move(e));
    Require(Equal(key.CrtParts(), parts));
    return key;
}

RsaKey RsaKey::FromDer(ByteView der) {
    Reader fields(Reader(der).DerElement(kDerSequence));
    const auto next = [&] { return ToNumber(fields.DerElement(kDerInteger)); };
    Require(BN_is_zero(next().get()));  // the version
    const Number n = next();
    Number e = next();
    next();  // d, which the card does not keep
    Number p = next();
    Number q = next();
    RsaKey key = Build(std::move(p), std::move(q), std::move(e));
    const RSA* const built = key.key_.get();
    Require(BN_cmp(n.get(), RSA_get0_n(built)) == 0);
    for (const BIGNUM* part : {RSA_get0_dmp1(built), RSA_get0_dmq1(built), RSA_get0_iqmp(built)}) {
        Require(BN_cmp(next().get(), part) == 0);
    }
    fields.End();
    return key;
}

size_t RsaKey::Size() const {
    return static_cast<size_t>(RSA_size(key_.get()));
}

Bytes RsaKey::Modulus() const {
    return ToBytes(RSA_get0_n(key_.get()), Size());
}

Bytes RsaKey::Exponent() const {
    return ToBytes(RSA_get0_e(key_.get()), kExponentSize);
}

Bytes RsaKey::CrtParts() const {
    Bytes parts;
    for (const auto get : {RSA_get0_p, RSA_get0_q, RSA_get0_dmp1, RSA_get0_dmq1, RSA_get0_iqmp}) {
        parts = Join({parts, ToBytes(get(key_.get()), Size() / 2)});
    }
    return parts;
}

Bytes RsaKey::Apply(Operation operation, int padding, ByteView input) const {
    Require(!input.empty(), Sw::WrongLength);
    Bytes output(Size());
    const int length = operation(static_cast<int>(input.size()), input.data(), output.data(), key_.get(), padding);
    Check(length >= 0);
    output.resize(static_cast<size_t>(length));
    return output;
}

Bytes RsaKey::PublicOperation(ByteView block) const {
    return Apply(RSA_public_encrypt, RSA_NO_PADDING, block);
}

Bytes RsaKey::PrivateOperation(ByteView block) const {
    Require(block.size() == Size(), Sw::WrongLength);
    return Apply(RSA_private_encrypt, RSA_NO_PADDING, block);
}

Bytes RsaKey::Sign(const EVP_MD* hash, ByteView digest) const {
    if (!hash) return Apply(RSA_private_encrypt, RSA_PKCS1_PADDING, digest);
    Require(digest.size() == DigestSize(hash), Sw::WrongLength);
    Bytes signature(Size());
    unsigned length = 0;
    Check(RSA_sign(EVP_MD_type(hash), digest.data(), static_cast<unsigned>(digest.size()), signature.data(), &length,
                   key_.get()));
    return signature;
}

Bytes RsaKey::Decrypt(ByteView ciphertext) const {
    Require(ciphertext.size() == Size(), Sw::WrongLength);
    return Apply(RSA_private_decrypt, RSA_PKCS1_PADDING, ciphertext);
}

}  // namespace sim::chip
