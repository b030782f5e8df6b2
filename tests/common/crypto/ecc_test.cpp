/*
 * Tests SM2 and ECDSA against published examples and against libcrypto, with each side checking
 * what the other made. The base fixture starts the library before a test and stops it afterwards,
 * because a curve cannot be opened before the start. The SM2 fixture holds the numbers of one
 * worked example and helpers that use its current key, so a test that overwrites the key members
 * redirects the helpers too. A fake random source fixes the nonce where output must match byte for
 * byte, and makes draws unusable where failure is tested. The ECDSA tests turn raw coordinates
 * into key records.
 */
#include "common/crypto/ecc.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include "common/crypto/libcrypto.h"
#include "common/crypto/public_key.h"
#include "common/crypto/sm2.h"
#include "common/library.h"
#include "tests/common/crypto/vectors.h"
#include "tests/support/bytes.h"
#include "tests/support/fake_random.h"
#include "tests/support/reference_crypto.h"

namespace {

// Each test gets one start and one stop. A test that stops the library itself has to start it
// again, so that the stop in TearDown has its match.
class Curves : public testing::Test {
    void SetUp() override { ASSERT_EQ(KvLibInit(), 0U); }
    void TearDown() override { KvLibFinal(); }
};

// With the key of the examples in GB/T 32918.5.
class Sm2 : public Curves {
protected:
    // Message and ciphertext share one buffer, with room behind the message for the 64 bytes of
    // the point and the 32 of the hash.
    Bytes Encrypt(ByteSpan message, u32 order) {
        Bytes buffer = Join({message, Bytes(kSm2CipherOverhead)});
        u32 length = Size32(buffer);
        EXPECT_EQ(KvSm2Encrypt(x.data(), y.data(), buffer.data(), Size32(message), buffer.data(), &length, order), 0U);
        return buffer;
    }
    // Nothing when it is refused as bad data, which must leave zeros.
    std::optional<Bytes> Decrypt(const Bytes& cipher) {
        u32 length = 0;
        // Asking for the length succeeds even for a damaged ciphertext; the damage comes to light
        // only when the message is asked for.
        EXPECT_EQ(KvSm2Decrypt(d.data(), cipher.data(), Size32(cipher), nullptr, &length), 0U);
        // The filler is not zero, so zeros found after a refusal prove that the library wiped the
        // buffer and did not merely leave it alone.
        Bytes message(length, 0xEE);
        const u32 result = KvSm2Decrypt(d.data(), cipher.data(), Size32(cipher), message.data(), &length);
        if (result == 0) return message;
        EXPECT_EQ(result, KV_E_BAD_DATA);
        EXPECT_EQ(message, Bytes(message.size()));
        return std::nullopt;
    }
    // Takes the key and digest from the fixture, so only the signature varies unless a test
    // changes x or y.
    u32 Verify(const Bytes& rGiven, const Bytes& sGiven) {
        return KvSm2VerifyHash(x.data(), y.data(), e.data(), rGiven.data(), sGiven.data());
    }

    // The order of the curve's base point. Both halves of a signature have to lie between 1 and n
    // - 1.
    const Bytes n = Hex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123");
    // The key pair can be changed, unlike the other numbers, because some tests put in another key
    // or damage this one.
    Bytes d = Hex("3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8");
    Bytes x = Hex("09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020");
    Bytes y = Hex("CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13");
    const Bytes k = Hex("59276E27D506861A16680F3AD9C02DCCEF3CC1FA3CDBE4CE6D54B80DEAC1BC21");
    // The digest that the signature example signs: SM3 over Z and the message.
    const Bytes e = Hex("F0B43E94BA45ACCAACE692ED534382EB17E6AB5A19CE7B31F4486FDFC0D28640");
    const Bytes r = Hex("F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3");
    const Bytes s = Hex("B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA");
};

TEST_F(Sm2, MeetsTheSignatureExampleOfItsStandard) {
    Bytes out(32);
    ASSERT_EQ(KvSm2ComputeZ("", x.data(), y.data(), out.data()), 0U);
    EXPECT_EQ(out, Hex("B2E14C5C79C6DF5B85F4FE7ED8DB7A262B9DA7E07CCB0EA9F4747B8CCDA8A4F3"));
    ASSERT_EQ(KvSm2HashWithZ(x.data(), y.data(), TextBytes("message digest"), out.data()), 0U);
    EXPECT_EQ(out, e);
    EXPECT_EQ(Verify(r, s), 0U);

    // With the nonce fixed to k, signing gives one known result, which can be compared with r and
    // s byte for byte.
    const FakeRandom nonce(k);
    Bytes signature(64);
    ASSERT_EQ(KvSm2SignHash(d.data(), e.data(), signature.data(), &signature[32]), 0U);
    EXPECT_EQ(signature, Join({r, s}));
}

TEST_F(Sm2, MeetsTheEncryptionExampleOfItsStandard) {
    const Bytes message = Join({TextBytes("encryption standard")});
    // The leading 04 belongs to the x coordinate and does not mark an uncompressed point: the two
    // rows are just 32 bytes each.
    const Bytes c1 =
        Hex("04EBFC718E8D1798620432268E77FEB6415E2EDE0E073C0F4F640ECD2E149A73"
            "E858F9D81E5430A57B36DAAB8F950A3C64E6EE6A63094D99283AFF767E124DF0");
    const Bytes c2 = Hex("21886CA989CA9C7D58087307CA93092D651EFA");
    const Bytes c3 = Hex("59983C18F809E262923C53AEC295D30383B54E39D609D160AFCB1908D0BD8766");
    // Decryption is not told the order of the parts, so the library has to recognise both by
    // itself.
    EXPECT_EQ(Decrypt(Join({c1, c3, c2})), message);
    EXPECT_EQ(Decrypt(Join({c1, c2, c3})), message);

    const FakeRandom nonce(k);
    EXPECT_EQ(Encrypt(message, KV_SM2_C1C3C2), Join({c1, c3, c2}));
    EXPECT_EQ(Encrypt(message, KV_SM2_C1C2C3), Join({c1, c2, c3}));
}

TEST_F(Sm2, AgreesWithLibcryptoInBothDirections) {
    // The lengths run 1, 32, 63 and on to 187, so the mask, made from 32-byte digests, is tried
    // with one digest and with several, whole and cut short.
    for (size_t length = 1; length < 200; length += 31) {
        const ReferenceKey reference = ReferenceKey::Sm2();
        const KvKeyRecord key = reference.PrivateRecord();
        const Bytes message = RandomBytes(length);
        // Decrypt reads d, so this turns it to the reference's key. x and y still belong to the
        // example and are not used in this test.
        d = reference.PrivateBytes();

        Bytes signature = reference.SignMessage(KV_HASH_SM3, message);
        const auto verify = [&](bool withZ) {
            return KvPkVerifyMessage(&key, withZ, KV_HASH_SM3, message.data(), Size32(message), signature.data(), 64);
        };
        EXPECT_EQ(verify(true), 0U);
        // The reference signs over Z as well as the message, so a check that leaves Z out must
        // fail.
        EXPECT_EQ(verify(false), KV_E_VERIFY_FAILED);

        Bytes z(32);
        ASSERT_EQ(KvSm2ComputeZ("ALICE123@YAHOO.COM", key.sm2.x, key.sm2.y, z.data()), 0U);
        // The digest is put together by hand from Z and the message, which also tests Z for a
        // signer's name chosen by the caller.
        const Bytes digest = ReferenceDigest(KV_HASH_SM3, Join({z, message}));
        ASSERT_EQ(KvSm2SignHash(d.data(), digest.data(), signature.data(), &signature[32]), 0U);
        EXPECT_TRUE(reference.VerifiesMessage(KV_HASH_SM3, message, signature, "ALICE123@YAHOO.COM"));

        Bytes cipher(length + kSm2CipherOverhead);
        u32 cipherLen = Size32(cipher);
        ASSERT_EQ(KvPkEncrypt(&key, message.data(), Size32(message), cipher.data(), &cipherLen), 0U);
        EXPECT_EQ(reference.Decrypt(cipher), message);
        EXPECT_EQ(Decrypt(reference.Encrypt(message)), message);
    }
}

TEST_F(Sm2, GeneratedKeyDecryptsWhatLibcryptoEncryptsToIt) {
    const Bytes before = d;
    ASSERT_EQ(KvSm2GenerateKey(d.data(), x.data(), y.data()), 0U);
    // If nothing had been written, the example's old pair would still match and the decryption
    // below would pass.
    EXPECT_NE(d, before);
    EXPECT_EQ(Decrypt(ReferenceKey::Sm2Public(x, y).Encrypt(e)), e);
}

TEST_F(Sm2, StreamEqualsOneShotEncryptionAndSurvivesShortBuffers) {
    // Both encryptions must use the same nonce, or their outputs could not be compared.
    const FakeRandom nonce(k);
    const Bytes message = RandomBytes(229);
    KvSm2StreamContext stream{};
    Bytes cipher;
    ByteSpan rest = message;
    // The sizes add up to the 229 bytes of the message. An empty piece comes first and an uneven
    // one last.
    for (const u32 size : {0U, 128U, 64U, 37U}) {
        const bool final = size == rest.size();
        Bytes out(400);
        // Too little for any step, so that the first try with an acceptable piece is refused for
        // lack of room.
        u32 length = 1;
        const auto step = [&](bool last) {
            return KvSm2EncryptStream(x.data(), y.data(), last, &stream, rest.data(), size, out.data(), &length);
        };
        EXPECT_EQ(step(false), final ? KV_E_INVALID_PARAM : KV_E_BUFFER_TOO_SMALL);
        // length is not reset between tries. For the first three pieces the refusal has put the
        // needed size into it, so this call succeeds. The last piece was refused before for its 37
        // bytes, not for room, so it is refused for room only now and succeeds on the third try.
        EXPECT_EQ(step(final), final ? KV_E_BUFFER_TOO_SMALL : 0U);
        if (final) {
            EXPECT_EQ(step(true), 0U);
        }
        cipher = Join({cipher, ByteSpan(out).first(length)});
        rest = rest.subspan(size);
    }
    // The stream puts the hash last, since it is complete only after the whole message has passed.
    EXPECT_EQ(cipher, Encrypt(message, KV_SM2_C1C2C3));
    // The finished context must be all zeros, so that nothing derived from the nonce stays in
    // memory.
    EXPECT_EQ(Join({BytesOf(stream)}), Bytes(sizeof(stream)));
}

TEST_F(Sm2, RefusesDamagedCiphertexts) {
    const Bytes cipher = Encrypt(e, KV_SM2_C1C3C2);
    // The message is 32 bytes long, so these are the first and last bytes of the point at 0 to 63,
    // the hash at 64 to 95 and the masked message at 96 to 127.
    for (const size_t position : {0U, 63U, 64U, 95U, 96U, 127U}) {
        Bytes damaged = cipher;
        damaged[position] ^= 1;
        EXPECT_EQ(Decrypt(damaged), std::nullopt) << position;
    }
    EXPECT_EQ(Decrypt(Bytes(128)), std::nullopt);
    u32 length = 0;
    // The point and the hash alone take 96 bytes.
    EXPECT_EQ(KvSm2Decrypt(d.data(), cipher.data(), 95, nullptr, &length), KV_E_INVALID_PARAM);
}

// GB/T 32918.4 B4: a ciphertext whose key derivation gives only zeros is refused, though its hash be right. It is made
// with libcrypto's arithmetic and SM3 from a k whose mask for one byte is zero, as one k in 256 has; another k shows
// that the same making gives a ciphertext that decrypts.
TEST_F(Sm2, RefusesACiphertextWhoseMaskIsZero) {
    const Owned<EC_GROUP, EC_GROUP_free> group(EC_GROUP_new_by_curve_name(NID_sm2));
    const BigNumCtx numbers(BN_CTX_new());
    const Owned<EC_POINT, EC_POINT_free> key(EC_POINT_new(group.get()));
    // The first scalar multiplies the curve's generator, so this gives the public key that belongs
    // to d.
    ASSERT_TRUE(EC_POINT_mul(group.get(), key.get(), PublicNumber(d).get(), nullptr, nullptr, numbers.get()));
    // Gives x and then y at a fixed 32 bytes each, the form in which both the ciphertext and the
    // key derivation take a point.
    const auto coordinates = [&](const EC_POINT* point) {
        const BigNum px = PublicNumber();
        const BigNum py = PublicNumber();
        Bytes xy(64);
        EXPECT_TRUE(EC_POINT_get_affine_coordinates(group.get(), point, px.get(), py.get(), numbers.get()) &&
                    WriteNumber(px.get(), {xy.data(), 32}) && WriteNumber(py.get(), {&xy[32], 32}));
        return xy;
    };
    // One byte keeps the search short. A mask of two bytes would be all zero only once in 65536
    // draws.
    const Bytes message = Hex("5A");
    bool zeroSeen = false;
    bool otherSeen = false;
    while (!zeroSeen || !otherSeen) {
        const BigNum drawn = PublicNumber();
        const Owned<EC_POINT, EC_POINT_free> c1(EC_POINT_new(group.get()));
        const Owned<EC_POINT, EC_POINT_free> shared(EC_POINT_new(group.get()));
        // With the drawn k, c1 is k times the generator and shared is k times the public key. The
        // receiver reaches the same shared point as d times c1.
        ASSERT_TRUE(BN_rand_range(drawn.get(), EC_GROUP_get0_order(group.get())) &&
                    EC_POINT_mul(group.get(), c1.get(), drawn.get(), nullptr, nullptr, numbers.get()) &&
                    EC_POINT_mul(group.get(), shared.get(), nullptr, key.get(), drawn.get(), numbers.get()));
        const Bytes point = coordinates(shared.get());
        // The key derivation hashes the shared point followed by a counter that starts at 1. One
        // byte of message needs only the first byte of that digest.
        const u8 mask = ReferenceDigest(KV_HASH_SM3, Join({point, Hex("00000001")}))[0];
        if ((mask == 0 && zeroSeen) || (mask != 0 && otherSeen)) continue;
        const ByteSpan x2 = ByteSpan(point).first(32);
        const ByteSpan y2 = ByteSpan(point).last(32);
        // The hash is right in both cases. With a zero mask the message stands unmasked in the
        // ciphertext, and only a check of the mask itself can refuse it.
        const Bytes cipher = Join({coordinates(c1.get()), ReferenceDigest(KV_HASH_SM3, Join({x2, message, y2})),
                                   Bytes{static_cast<u8>(message[0] ^ mask)}});
        if (mask == 0) {
            EXPECT_EQ(Decrypt(cipher), std::nullopt);
            zeroSeen = true;
        } else {
            EXPECT_EQ(Decrypt(cipher), message);
            otherSeen = true;
        }
    }
}

TEST_F(Sm2, RefusesNumbersOutOfRange) {
    // Zero lies just below the valid range, n just above it, and 32 bytes of FF far beyond.
    for (const Bytes& bad : {Bytes(32), n, Bytes(32, 0xFF)}) {
        EXPECT_EQ(Verify(bad, s), KV_E_VERIFY_FAILED);
        EXPECT_EQ(Verify(r, bad), KV_E_VERIFY_FAILED);
    }
    Bytes last = n;
    // n ends in 23, so lowering the last byte gives n - 1 without a borrow.
    --last.back();
    // Each half is in range, but verification works with (r + s) mod n, which is zero here and has
    // to be refused.
    EXPECT_EQ(Verify(Join({Bytes(31), Hex("01")}), last), KV_E_VERIFY_FAILED) << "r + s = n";

    u8 half[32];
    // n - 1 is in range but no use as a private key: signing divides by 1 + d, which would be zero
    // modulo n.
    for (const Bytes& key : {Bytes(32), last, n}) {
        EXPECT_EQ(KvSm2SignHash(key.data(), e.data(), half, half), KV_E_BAD_DATA);
    }
}

TEST_F(Sm2, RefusesAKeyOffTheCurve) {
    // The changed bit takes the point off the curve. Verification reports this as an invalid
    // parameter, the Z digest and encryption as bad data.
    y.back() ^= 1;
    u8 out[128];
    u32 length = sizeof(out);
    EXPECT_EQ(Verify(r, s), KV_E_INVALID_PARAM);
    EXPECT_EQ(KvSm2ComputeZ(nullptr, x.data(), y.data(), out), KV_E_BAD_DATA);
    EXPECT_EQ(KvSm2EncryptC1C3C2(x.data(), y.data(), e.data(), 32, out, &length), KV_E_BAD_DATA);
}

TEST_F(Sm2, MakesNothingFromAFailedOrZeroDraw) {
    // A private key or nonce has to be at least 1, so a draw of zero must end in the same error as
    // a draw that fails, and not in a key or signature.
    for (const Bytes& pattern : {Bytes(), Bytes(1)}) {
        const FakeRandom broken(pattern);
        u8 out[128];
        u32 length = sizeof(out);
        EXPECT_EQ(KvSm2GenerateKey(out, out, out), KV_E_RANDOM_FAILED);
        EXPECT_EQ(KvSm2SignHash(d.data(), e.data(), out, out), KV_E_RANDOM_FAILED);
        EXPECT_EQ(KvSm2EncryptC1C3C2(x.data(), y.data(), e.data(), 32, out, &length), KV_E_RANDOM_FAILED);
    }
}

using Ecdsa = Curves;

// xy is x followed by y at equal length, so half of it is the coordinate size stored in the
// record.
KvKeyRecord RecordOf(KvCurveId curve, const Bytes& xy) {
    KvKeyRecord key{curve, Size32(xy) / 2};
    KvSplitXY(xy.data(), key.keyLen, key.ecc.x, key.ecc.y);
    return key;
}

TEST_F(Ecdsa, MeetsTheVerificationVectorsOfNist) {
    // The pairs include hashes longer than the curve, such as SHA-512 on P-224, and shorter ones,
    // such as SHA-1 on P-384, so both the cutting and the widening of a digest are tested.
    const std::map<std::string, std::pair<KvCurveId, KvHashAlgId>> sections = {
        {"P-192,SHA-1", {KV_CURVE_P192, KV_HASH_SHA1}},     {"P-192,SHA-256", {KV_CURVE_P192, KV_HASH_SHA256}},
        {"P-224,SHA-512", {KV_CURVE_P224, KV_HASH_SHA512}}, {"P-256,SHA-256", {KV_CURVE_P256, KV_HASH_SHA256}},
        {"P-384,SHA-1", {KV_CURVE_P384, KV_HASH_SHA1}},     {"P-521,SHA-512", {KV_CURVE_P521, KV_HASH_SHA512}},
    };
    size_t checked = 0;
    for (const Vector& v : ReadVectors("asymmetric/ECDSA/FIPS_186-3/SigVer.rsp", "Result")) {
        if (!sections.contains(v.section)) continue;
        const auto [curve, hash] = sections.at(v.section);
        const u32 size = KvEccGetCoordBytes(curve);
        // Numbers are brought to the curve's full width, because the halves of a key or signature
        // are found by position.
        const KvKeyRecord key = RecordOf(curve, Join({v.Number("Qx", size), v.Number("Qy", size)}));
        const Bytes message = v["Msg"];
        const Bytes sig = Join({v.Number("R", size), v.Number("S", size)});
        EXPECT_EQ(KvPkVerifyMessage(&key, false, hash, message.data(), Size32(message), sig.data(), Size32(sig)),
                  v.Passes() ? 0 : KV_E_VERIFY_FAILED)
            << v.origin;
        ++checked;
    }
    // Each of the six sections has 15 vectors, 90 in all. A misspelt section name would otherwise
    // be skipped without a sound.
    EXPECT_EQ(checked, 15 * sections.size());
}

// libcrypto's view of a key pair that the library has made.
class LibcryptoKey {
public:
    // The private key's length sets the width of a coordinate, so xy has to be exactly twice as
    // long. libcrypto refuses coordinates that are not on the curve, which makes this a check of
    // the generated key too.
    LibcryptoKey(int nid, ByteSpan priv, ByteSpan xy) : key_(EC_KEY_new_by_curve_name(nid)), half_(priv.size()) {
        EXPECT_TRUE(EC_KEY_set_private_key(key_.get(), PublicNumber(priv).get()));
        EXPECT_TRUE(EC_KEY_set_public_key_affine_coordinates(key_.get(), PublicNumber(xy.first(half_)).get(),
                                                             PublicNumber(xy.last(half_)).get()));
    }
    // Writes r and s at the full coordinate width, so that the library can split the signature in
    // the middle.
    [[nodiscard]] Bytes Sign(const Bytes& hash) const {
        const Signature sig(ECDSA_do_sign(hash.data(), static_cast<int>(hash.size()), key_.get()));
        Bytes out(2 * half_);
        EXPECT_TRUE(WriteNumber(ECDSA_SIG_get0_r(sig.get()), {out.data(), half_}));
        EXPECT_TRUE(WriteNumber(ECDSA_SIG_get0_s(sig.get()), {&out[half_], half_}));
        return out;
    }
    [[nodiscard]] bool Verifies(const Bytes& hash, ByteSpan raw) const {
        const Signature sig(ECDSA_SIG_new());
        // ECDSA_SIG_set0 takes ownership of both numbers, hence the release; otherwise they would
        // be freed twice.
        ECDSA_SIG_set0(sig.get(), PublicNumber(raw.first(half_)).release(), PublicNumber(raw.last(half_)).release());
        // The result is -1 on an error, which would count as true without the comparison.
        return ECDSA_do_verify(hash.data(), static_cast<int>(hash.size()), sig.get(), key_.get()) == 1;
    }

private:
    using Signature = Owned<ECDSA_SIG, ECDSA_SIG_free>;

    Owned<EC_KEY, EC_KEY_free> key_;
    size_t half_;
};

TEST_F(Ecdsa, AgreesWithLibcryptoOnEveryCurve) {
    const std::pair<KvCurveId, int> curves[] = {
        {KV_CURVE_P192, NID_X9_62_prime192v1}, {KV_CURVE_P224, NID_secp224r1},
        {KV_CURVE_P256, NID_X9_62_prime256v1}, {KV_CURVE_P384, NID_secp384r1},
        {KV_CURVE_P521, NID_secp521r1},        {KV_CURVE_SECP192K1, NID_secp192k1},
        {KV_CURVE_SECP224K1, NID_secp224k1},   {KV_CURVE_SECP256K1, NID_secp256k1},
    };
    for (const auto& [curve, nid] : curves) {
        SCOPED_TRACE(curve);
        KvEccCtxPtr ctx;
        ASSERT_EQ(KvEccOpenCurve(curve, Out(ctx)), 0U);
        const u32 size = KvEccGetCoordBytes(curve);
        Bytes priv(size);
        Bytes xy(2 * size);
        ASSERT_EQ(KvEccCtxGenerateKey(ctx.get(), priv.data(), xy.data()), 0U);
        const LibcryptoKey reference(nid, priv, xy);
        KvKeyRecord key = RecordOf(curve, xy);
        Bytes digest(size);
        Bytes sig;

        // The first hash has its top bit set and the second has not, which matters to the 225 bits of secp224k1.
        for (const ByteSpan message : {TextBytes("a"), TextBytes("b")}) {
            const Bytes hash = ReferenceDigest(KV_HASH_SHA256, message);
            sig = reference.Sign(hash);
            // The library checks libcrypto's signature here; below, libcrypto checks one that the
            // library has made.
            EXPECT_EQ(KvPkVerifyMessage(&key, false, KV_HASH_SHA256, message.data(), 1, sig.data(), Size32(sig)), 0U);
            ASSERT_EQ(KvEccDigestForSign(ctx.get(), false, nullptr, KV_HASH_SHA256, message.data(), 1, digest.data()),
                      0U);
            ASSERT_EQ(KvEccSign(ctx.get(), priv.data(), digest.data(), sig.data()), 0U);
            EXPECT_TRUE(reference.Verifies(hash, sig));
        }

        // digest and sig still hold the values of the last message, so this checks the library's
        // own signature on it.
        const auto verify = [&](const Bytes& given) {
            return KvPkVerifyDigest(&key, 0, digest.data(), given.data(), Size32(given));
        };
        EXPECT_EQ(verify(sig), 0U);
        EXPECT_EQ(verify(Bytes(2 * size)), KV_E_VERIFY_FAILED);
        // Each half is then above the order of the curve, just as the zeros before are below the
        // valid range.
        EXPECT_EQ(verify(Bytes(2 * size, 0xFF)), KV_E_VERIFY_FAILED);
        EXPECT_EQ(verify(Bytes(2 * size - 2, 1)), KV_E_INVALID_PARAM);
        // This spoils the key for good, so it comes after the checks that need a valid one.
        key.ecc.y[size - 1] ^= 1;
        EXPECT_EQ(verify(sig), KV_E_INVALID_PARAM) << "off the curve";
    }
}

// The coordinates of secp224k1 are a byte longer than its field. A key that libcrypto made and signed with is the same
// key only with its coordinates as they are: x + 2^224 and x + p name no point.
TEST_F(Ecdsa, CoordinatesLieBelowTheFieldPrime) {
    const Owned<EC_KEY, EC_KEY_free> made(EC_KEY_new_by_curve_name(NID_secp224k1));
    ASSERT_TRUE(made && EC_KEY_generate_key(made.get()));
    const BigNum x = PublicNumber();
    const BigNum y = PublicNumber();
    const BigNum p = PublicNumber();
    const EC_GROUP* group = EC_KEY_get0_group(made.get());
    ASSERT_TRUE(EC_POINT_get_affine_coordinates(group, EC_KEY_get0_public_key(made.get()), x.get(), y.get(), nullptr));
    ASSERT_TRUE(EC_GROUP_get_curve(group, p.get(), nullptr, nullptr, nullptr));
    // This is 29 bytes: the field needs 28, but the order has 225 bits and so has the room for r
    // and s.
    const u32 size = KvEccGetCoordBytes(KV_CURVE_SECP224K1);
    const auto coordinate = [size](const BIGNUM* number) {
        Bytes bytes(size);
        EXPECT_TRUE(WriteNumber(number, bytes));
        return bytes;
    };
    const Bytes hash = ReferenceDigest(KV_HASH_SHA256, TextBytes("a"));
    const Owned<ECDSA_SIG, ECDSA_SIG_free> signature(ECDSA_do_sign(hash.data(), 32, made.get()));
    const Bytes sig =
        Join({coordinate(ECDSA_SIG_get0_r(signature.get())), coordinate(ECDSA_SIG_get0_s(signature.get()))});
    // Only x varies. y and the signature stay right, so a refusal can come only from x.
    const auto verify = [&](const BIGNUM* givenX) {
        const KvKeyRecord key = RecordOf(KV_CURVE_SECP224K1, Join({coordinate(givenX), coordinate(y.get())}));
        return KvPkVerifyMessage(&key, false, KV_HASH_SHA256, TextBytes("a").data(), 1, sig.data(), Size32(sig));
    };
    // Shows that the key and signature are good before x is altered.
    EXPECT_EQ(verify(x.get()), 0U);

    const BigNum shifted = PublicNumber();
    // The extra bit falls into the spare top byte. Code that dropped that byte would see the true
    // x and accept the key.
    ASSERT_TRUE(BN_set_bit(shifted.get(), 224) && BN_add(shifted.get(), shifted.get(), x.get()));
    EXPECT_EQ(verify(shifted.get()), KV_E_INVALID_PARAM);
    const BigNum beyond = PublicNumber();
    // Modulo p this equals x, so code that reduced the number before checking its range would
    // accept it.
    ASSERT_TRUE(BN_add(beyond.get(), x.get(), p.get()));
    EXPECT_EQ(verify(beyond.get()), KV_E_INVALID_PARAM);
}

TEST_F(Curves, LiveFromTheFirstStartToTheLastStop) {
    KvEccCtxPtr ctx;
    // The fixture started the library once, so this is the last stop and curves can no longer be
    // opened.
    ASSERT_EQ(KvLibFinal(), 0U);
    EXPECT_EQ(KvEccOpenCurve(KV_CURVE_SM2, Out(ctx)), KV_E_NOT_STARTED);
    // Brings the curves back, and gives the stop in TearDown its matching start.
    ASSERT_EQ(KvLibInit(), 0U);
    EXPECT_EQ(KvEccOpenCurve(KV_CURVE_SM2, Out(ctx)), 0U);
    EXPECT_EQ(KvEccOpenCurve(0x106, Out(ctx)), KV_E_INVALID_PARAM);
}

}  // namespace
