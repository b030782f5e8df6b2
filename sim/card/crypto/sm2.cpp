#include "sim/card/crypto/sm2.h"

#include <openssl/ec.h>

#include "sim/card/crypto/digest.h"
#include "sim/card/crypto/libcrypto.h"
#include "sim/card/wire.h"

namespace sim::chip {
namespace {

using CurvePoint = Owned<EC_POINT>;

const EC_GROUP* Curve() {
    static const EC_GROUP* const curve = EC_GROUP_new_by_curve_name(NID_sm2);
    return curve;
}

CurvePoint NewPoint() {
    return Own(EC_POINT_new(Curve()), EC_POINT_free);
}

// Refuses what is not on the curve.
CurvePoint ToPoint(ByteView xy) {
    Require(xy.size() == kSm2PointSize, Sw::WrongLength);
    const Bytes encoded = Join({Bytes{POINT_CONVERSION_UNCOMPRESSED}, xy});
    CurvePoint point = NewPoint();
    Check(EC_POINT_oct2point(Curve(), point.get(), encoded.data(), encoded.size(), nullptr));
    return point;
}

Bytes Coordinates(const EC_POINT* point) {
    const Number x = NewNumber();
    const Number y = NewNumber();
    Check(EC_POINT_get_affine_coordinates(Curve(), point, x.get(), y.get(), nullptr));
    return Join({ToBytes(x.get(), kSm2Size), ToBytes(y.get(), kSm2Size)});
}

CurvePoint Multiply(const Number& factor, const EC_POINT* point) {
    CurvePoint product = NewPoint();
    Check(EC_POINT_mul(Curve(), product.get(), nullptr, point, factor.get(), nullptr));
    return product;
}

// A context for one operation of libcrypto's SM2. Without a scalar the key is public.
Owned<EVP_PKEY_CTX> NewOperation(ByteView point, ByteView scalar) {
    const auto pair = Own(EC_KEY_new(), EC_KEY_free);
    Check(EC_KEY_set_group(pair.get(), Curve()));
    Check(EC_KEY_set_public_key(pair.get(), ToPoint(point).get()));
    if (!scalar.empty()) Check(EC_KEY_set_private_key(pair.get(), ToNumber(scalar).get()));
    const auto key = Own(EVP_PKEY_new(), EVP_PKEY_free);
    Check(EVP_PKEY_set1_EC_KEY(key.get(), pair.get()));  // the curve makes it an SM2 key
    return Own(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
}

template <class Start, class Operation>
Bytes Run(const Owned<EVP_PKEY_CTX>& context, Start start, Operation operation, ByteView input) {
    size_t size = 0;
    Check(start(context.get()));
    Check(operation(context.get(), nullptr, &size, input.data(), input.size()));
    Bytes output(size);
    Check(operation(context.get(), output.data(), &size, input.data(), input.size()));
    output.resize(size);
    return output;
}

Bytes ReadDerPair(Reader& fields) {
    const Number first = ToNumber(fields.DerElement(kDerInteger));
    const Number second = ToNumber(fields.DerElement(kDerInteger));
    return Join({ToBytes(first.get(), kSm2Size), ToBytes(second.get(), kSm2Size)});
}

Bytes DerInteger(ByteView magnitude) {
    const Number value = ToNumber(magnitude);
    return DerElement(kDerInteger, ToBytes(value.get(), static_cast<size_t>(BN_num_bits(value.get())) / 8 + 1));
}

// The standard's x-bar: the low 127 bits of x, under a set bit.
Number ShortenedX(ByteView point) {
    constexpr size_t kHalf = kSm2Size / 2;
    Number x = ToNumber(point.subspan(kHalf, kHalf));
    Check(BN_set_bit(x.get(), kHalf * 8 - 1));
    return x;
}

}  // namespace

Sm2Key::Sm2Key(ByteView scalar) : scalar_(Copy(scalar)) {
    const Number d = ToNumber(scalar);
    Require(scalar.size() == kSm2Size && BN_cmp(d.get(), EC_GROUP_get0_order(Curve())) < 0);
    point_ = Coordinates(Multiply(d, EC_GROUP_get0_generator(Curve())).get());
}

Sm2Key Sm2Key::Generate() {
    const Number d = NewNumber();
    Check(BN_rand_range(d.get(), EC_GROUP_get0_order(Curve())));
    return Sm2Key(ToBytes(d.get(), kSm2Size));
}

Bytes Sm2Key::Sign(ByteView digest) const {
    Require(digest.size() == kSm2Size, Sw::WrongLength);
    const Bytes der = Run(NewOperation(point_, scalar_), EVP_PKEY_sign_init, EVP_PKEY_sign, digest);
    Reader fields(Reader(der).DerElement(kDerSequence));
    return ReadDerPair(fields);
}

Bytes Sm2Key::Decrypt(ByteView ciphertext, Sm2Order order) const {
    Require(ciphertext.size() > kSm2Overhead, Sw::WrongLength);
    Reader reader(ciphertext);
    const Bytes x = DerInteger(reader.Take(kSm2Size));
    const Bytes y = DerInteger(reader.Take(kSm2Size));
    const ByteView rest = reader.Rest();
    const size_t size = rest.size() - kSm2Size;
    const ByteView c3 = order == Sm2Order::C1C3C2 ? rest.first(kSm2Size) : rest.last(kSm2Size);
    const ByteView c2 = order == Sm2Order::C1C3C2 ? rest.last(size) : rest.first(size);
    const Bytes der =
        DerElement(kDerSequence, Join({x, y, DerElement(kDerOctetString, c3), DerElement(kDerOctetString, c2)}));
    return Run(NewOperation(point_, scalar_), EVP_PKEY_decrypt_init, EVP_PKEY_decrypt, der);
}

Bytes Sm2Key::SharedPoint(ByteView c1) const {
    return Coordinates(Multiply(ToNumber(scalar_), ToPoint(c1).get()).get());
}

Bytes Sm2Encrypt(ByteView point, ByteView plaintext) {
    const Bytes der = Run(NewOperation(point, {}), EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, plaintext);
    Reader fields(Reader(der).DerElement(kDerSequence));
    const Bytes c1 = ReadDerPair(fields);
    const ByteView c3 = fields.DerElement(kDerOctetString);
    return Join({c1, c3, fields.DerElement(kDerOctetString)});
}

Bytes Sm2Z(ByteView id, ByteView point) {
    const Number a = NewNumber();
    const Number b = NewNumber();
    Check(EC_GROUP_get_curve(Curve(), nullptr, a.get(), b.get(), nullptr));
    return Digest(EVP_sm3(), Join({BigEndian(uint64_t{id.size()} * 8, 2), id, ToBytes(a.get(), kSm2Size),
                                   ToBytes(b.get(), kSm2Size), Coordinates(EC_GROUP_get0_generator(Curve())), point}));
}

Bytes Sm2Kdf(ByteView secret, size_t offset, size_t count) {
    Bytes stream;
    const size_t skipped = offset % kSm2Size;
    for (size_t counter = offset / kSm2Size + 1; stream.size() < skipped + count; ++counter) {
        stream = Join({stream, Digest(EVP_sm3(), Join({secret, BigEndian(counter, 4)}))});
    }
    return Copy(ByteView(stream).subspan(skipped, count));
}

Bytes Sm2Agree(const Sm2Party& own, Sm2Role role, const Sm2Peer& peer, size_t keySize) {
    const BIGNUM* const order = EC_GROUP_get0_order(Curve());
    const auto scratch = NewScratch();
    const Number t = ShortenedX(own.temporary.Point());
    Check(BN_mod_mul(t.get(), t.get(), ToNumber(own.temporary.Scalar()).get(), order, scratch.get()));
    Check(BN_mod_add(t.get(), t.get(), ToNumber(own.key.Scalar()).get(), order, scratch.get()));

    const CurvePoint peerTemporary = ToPoint(peer.temporary);
    const CurvePoint sum = Multiply(ShortenedX(peer.temporary), peerTemporary.get());
    Check(EC_POINT_add(Curve(), sum.get(), sum.get(), ToPoint(peer.point).get(), scratch.get()));
    const Bytes shared = Coordinates(Multiply(t, sum.get()).get());

    const Bytes ownZ = Sm2Z(own.id, own.key.Point());
    const Bytes peerZ = Sm2Z(peer.id, peer.point);
    return Sm2Kdf(role == Sm2Role::Sponsor ? Join({shared, ownZ, peerZ}) : Join({shared, peerZ, ownZ}), 0, keySize);
}

}  // namespace sim::chip
