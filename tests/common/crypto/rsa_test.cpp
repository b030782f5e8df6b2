/*
 * Checks RSA signing blocks, encryption, key generation and the raw private operation against NIST
 * vectors and libcrypto, and then the random source that padding and key generation draw on. Small
 * helpers run the raw operations in place on a block as long as the modulus. Most tests make a key
 * with libcrypto, copy it into a key record and require both sides to agree. Another group damages
 * one part of a private key and requires the operation to fail or to give the true key's result,
 * since a result that is wrong modulo one prime reveals the factors.
 */
#include "common/crypto/rsa.h"

#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <algorithm>

#include "common/crypto/hash.h"
#include "common/crypto/libcrypto.h"
#include "common/crypto/padding.h"
#include "common/crypto/public_key.h"
#include "common/random.h"
#include "tests/common/crypto/vectors.h"
#include "tests/support/bytes.h"
#include "tests/support/fake_random.h"
#include "tests/support/reference_crypto.h"

namespace {

// Input and output are the same buffer, so each use also tests that the operation works in place.
// The block must be keyLen bytes long.
u32 PublicRaw(const KvKeyRecord& key, Bytes& block) {
    return KvRsaPublicRaw(key.keyLen, key.rsa.n, key.rsa.e, key.rsa.eLen, block.data(), block.data());
}

// Neither d nor the public exponent is passed. The operation has only the modulus and the CRT
// parts to work from and to check its result with, which the tests on damaged keys rely on.
u32 PrivateRaw(const KvKeyRecord& key, Bytes& block) {
    const KvRsaBlob& k = key.rsa;
    return KvRsaPrivateRaw(key.keyLen, k.n, k.p, k.q, k.dP, k.dQ, k.qInv, block.data(), block.data());
}

// Clears the whole record first and sets eLen to 4, the number of bytes that the generator writes
// to e. For 1024 bits the modulus takes 128 bytes and each prime 64.
u32 Generate(u32 bits, KvKeyRecord& key) {
    key = {KV_KEY_RSA, bits / 8, {.rsa = {.eLen = 4}}};
    KvRsaBlob& k = key.rsa;
    return KvRsaGenerateKey(bits, k.n, k.e, k.d, k.p, k.q, k.dP, k.dQ, k.qInv);
}

Bytes Padded(KvPaddingType type, ByteSpan data, u32 size) {
    Bytes block(size);
    EXPECT_EQ(KvPadBlock(data.data(), Size32(data), type, size, block.data(), nullptr), 0U);
    return block;
}

// The second file has signatures over blocks that are malformed in the ways that forgers use.
TEST(Rsa, MeetsTheVerificationVectorsOfNist) {
    const std::map<std::string, KvHashAlgId> hashes = {
        {"SHA1", KV_HASH_SHA1}, {"SHA256", KV_HASH_SHA256}, {"SHA384", KV_HASH_SHA384}, {"SHA512", KV_HASH_SHA512}};
    for (const char* file : {"asymmetric/RSA/FIPS_186-2/SigVer15_186-3.rsp", "asymmetric/RSA/SigVer15EMTest.txt"}) {
        size_t checked = 0;
        for (const Vector& v : ReadVectors(file, "Result")) {
            const Bytes n = v["n"];
            // Vectors with an unsupported modulus length or with a hash outside the map, such as
            // SHA-224, are passed over. The count at the end keeps a file from passing because
            // everything in it was skipped.
            if (!KvRsaIsModulusLength(Size32(n)) || !hashes.contains(v.fields.at("SHAAlg"))) continue;
            const KvHashAlgId hash = hashes.at(v.fields.at("SHAAlg"));
            const Bytes e = v["e"];
            const Bytes message = v["Msg"];
            const Bytes sig = v["S"];
            const Bytes digest = ReferenceDigest(hash, message);
            KvKeyRecord key = {KV_KEY_RSA, Size32(n), {.rsa = {.eLen = Size32(e)}}};
            std::ranges::copy(n, key.rsa.n);
            std::ranges::copy(e, key.rsa.e);

            const u32 result =
                KvPkVerifyMessage(&key, false, hash, message.data(), Size32(message), sig.data(), Size32(sig));
            // One call hashes the message itself and the other is given libcrypto's digest. They
            // must return the same status, not merely agree on pass or fail.
            EXPECT_EQ(result == 0, v.Passes()) << v.origin;
            EXPECT_EQ(KvRsaVerifyRaw(Size32(n), n.data(), e.data(), Size32(e), hash, digest.data(), Size32(digest),
                                     sig.data(), Size32(sig)),
                      result)
                << v.origin;
            ++checked;
        }
        EXPECT_GT(checked, 50U) << file;
    }
}

TEST(Rsa, AgreesWithLibcryptoInBothDirections) {
    for (const u32 bits : {1024U, 2048U}) {
        const ReferenceKey reference = ReferenceKey::Rsa(bits);
        const KvKeyRecord key = reference.PrivateRecord();
        const Bytes message = RandomBytes(40);

        // Type 2 padding is random, so the two ciphertexts cannot be compared. Each side decrypts
        // what the other encrypted instead.
        Bytes block = Padded(KV_PAD_PKCS1_TYPE2, message, key.keyLen);
        u32 length = Size32(block);
        ASSERT_EQ(KvPkEncrypt(&key, block.data(), length, block.data(), &length), 0U);
        EXPECT_EQ(reference.Decrypt(block), message);

        block = reference.Encrypt(message);
        ASSERT_EQ(PrivateRaw(key, block), 0U);
        // Unpadding also runs in place. It sets length to the message's 40 bytes, which is why the
        // block is cut down only afterwards.
        ASSERT_EQ(KvUnpadBlock(block.data(), length, KV_PAD_PKCS1_TYPE2, length, block.data(), &length), 0U);
        block.resize(length);
        EXPECT_EQ(block, message);

        // Type 1 padding is fixed, so padding and the private operation together must give
        // libcrypto's signature byte for byte.
        block = Padded(KV_PAD_PKCS1_TYPE1, message, key.keyLen);
        ASSERT_EQ(PrivateRaw(key, block), 0U);
        EXPECT_EQ(block, reference.SignDigest(KV_HASH_RAW, message));

        // These are hashes that the NIST test above does not map. Checking 39 of the 40 bytes
        // shows that the message really enters the result.
        for (const KvHashAlgId hash : {KV_HASH_MD5, KV_HASH_MD5_SHA1, KV_HASH_SHA3_256}) {
            const Bytes sig = reference.SignMessage(hash, message);
            EXPECT_EQ(KvPkVerifyMessage(&key, true, hash, message.data(), 40, sig.data(), Size32(sig)), 0U) << hash;
            EXPECT_EQ(KvPkVerifyMessage(&key, true, hash, message.data(), 39, sig.data(), Size32(sig)),
                      KV_E_VERIFY_FAILED);
        }
    }
}

// libcrypto signs each hash's DigestInfo, or with KV_HASH_RAW the bytes alone (it encodes SM3's, but will not sign it).
// A signature verifies only for the hash that it names: SHA3-256 and SM3 have the digest length of SHA-256, and a bare
// digest has no name at all.
TEST(Rsa, SignatureVerifiesOnlyForTheHashThatItNames) {
    const ReferenceKey reference = ReferenceKey::Rsa(1024);
    const KvKeyRecord key = reference.PublicRecord();
    const Bytes digest = RandomBytes(32);
    const Bytes md5Sha1 = RandomBytes(kMd5Sha1DigestSize);
    // The entries hold references, so digest and md5Sha1 must outlive the table.
    const struct {
        KvHashAlgId signedAs;
        const Bytes& value;
    } signatures[] = {
        {KV_HASH_SHA256, digest}, {KV_HASH_SHA3_256, digest},  {KV_HASH_SM3, digest},
        {KV_HASH_RAW, digest},    {KV_HASH_MD5_SHA1, md5Sha1}, {KV_HASH_RAW, md5Sha1},
    };
    const KvHashAlgId checks[] = {KV_HASH_SHA256, KV_HASH_SHA3_256, KV_HASH_SM3, KV_HASH_RAW, KV_HASH_MD5_SHA1};
    for (const auto& s : signatures) {
        const Bytes sig = s.signedAs == KV_HASH_SM3
                              ? reference.SignDigest(KV_HASH_RAW, ReferenceDigestInfo(KV_HASH_SM3, s.value))
                              : reference.SignDigest(s.signedAs, s.value);
        for (const KvHashAlgId check : checks) {
            // A 36-byte value can be checked only as KV_HASH_MD5_SHA1 and a 32-byte one only as
            // the other named hashes. Other pairs would test the length and not the name, so they
            // are skipped, while KV_HASH_RAW takes either.
            const bool sameLength = (check == KV_HASH_MD5_SHA1) == (s.value.size() == kMd5Sha1DigestSize);
            if (!sameLength && check != KV_HASH_RAW) continue;
            const auto bare = [](KvHashAlgId id) { return id == KV_HASH_RAW || id == KV_HASH_MD5_SHA1; };
            // KV_HASH_RAW and KV_HASH_MD5_SHA1 both sign the bytes without a DigestInfo, so each
            // verifies the other's signature over the same value.
            const bool named = check == s.signedAs || (bare(check) && bare(s.signedAs));
            SCOPED_TRACE(testing::Message() << std::hex << s.signedAs << " checked as " << check);
            EXPECT_EQ(KvRsaVerifyRaw(128, key.rsa.n, key.rsa.e, key.rsa.eLen, check, s.value.data(), Size32(s.value),
                                     sig.data(), 128),
                      named ? 0 : KV_E_VERIFY_FAILED);
            // KvPkVerifyDigest has no argument for the digest's length, and KV_HASH_RAW does not
            // imply one.
            if (check != KV_HASH_RAW) {
                EXPECT_EQ(KvPkVerifyDigest(&key, check, s.value.data(), sig.data(), 128),
                          named ? 0 : KV_E_VERIFY_FAILED);
            }
        }
    }
}

// Blocks that libcrypto signs raw, each a DigestInfo spoilt as forgers spoil it.
TEST(Rsa, NothingButTheDigestInfoMayStandInTheBlock) {
    const ReferenceKey reference = ReferenceKey::Rsa(1024);
    const KvKeyRecord key = reference.PublicRecord();
    const Bytes digest = RandomBytes(32);
    const Bytes sha1 = Hex("3021300906052B0E03021A05000414");
    const Bytes sha256 = Hex("3031300D060960864801650304020105000420");
    const Bytes info = Join({sha256, digest});
    // In order: a byte in front, the prefix twice, the prefix of another hash, a random prefix of
    // the right 19 bytes, a byte behind, and the last byte cut off. In the first four the right
    // digest still ends the block, so a check of the tail alone would accept them.
    const Bytes forged[] = {
        Join({Hex("00"), info}),         Join({sha256, info}),    Join({sha1, digest}),
        Join({RandomBytes(19), digest}), Join({info, Hex("00")}), Bytes(info.begin(), info.end() - 1),
    };
    for (const Bytes& block : forged) {
        SCOPED_TRACE(&block - forged);
        const Bytes sig = reference.SignDigest(KV_HASH_RAW, block);
        EXPECT_EQ(
            KvRsaVerifyRaw(128, key.rsa.n, key.rsa.e, key.rsa.eLen, KV_HASH_SHA256, digest.data(), 32, sig.data(), 128),
            KV_E_VERIFY_FAILED);
        EXPECT_EQ(KvRsaVerifyExact(128, key.rsa.n, key.rsa.e, key.rsa.eLen, info, sig), KV_E_VERIFY_FAILED);
    }
    // The unspoilt block verifies under the same key, so the refusals above come from the blocks.
    // A digest of the wrong length, or a hash that cannot be used here, is reported as a bad
    // parameter rather than a failed signature.
    const Bytes sig = reference.SignDigest(KV_HASH_SHA256, digest);
    EXPECT_EQ(KvRsaVerifyExact(128, key.rsa.n, key.rsa.e, key.rsa.eLen, info, sig), 0U);
    EXPECT_EQ(
        KvRsaVerifyRaw(128, key.rsa.n, key.rsa.e, key.rsa.eLen, KV_HASH_SHA256, digest.data(), 31, sig.data(), 128),
        KV_E_INVALID_PARAM);
    EXPECT_EQ(
        KvRsaVerifyRaw(128, key.rsa.n, key.rsa.e, key.rsa.eLen, KV_HASH_KECCAK256, digest.data(), 32, sig.data(), 128),
        KV_E_INVALID_PARAM);
}

TEST(Rsa, GeneratesAKeyThatLibcryptoAccepts) {
    KvKeyRecord key;
    // 1536 bits is refused by the generator, so a length must be one that it supports and not just
    // a multiple of 8.
    EXPECT_EQ(Generate(1536, key), KV_E_INVALID_PARAM);
    ASSERT_EQ(Generate(1024, key), 0U);
    const KvRsaBlob& k = key.rsa;
    EXPECT_EQ(Bytes(k.e, k.e + 4), Hex("00010001"));

    // The RSA_set0 functions take ownership of the numbers, so each is released from its holder;
    // otherwise it would be freed twice.
    const auto number = [](const u8* bytes, size_t size) { return PublicNumber({bytes, size}).release(); };
    const Owned<RSA, RSA_free> rsa(RSA_new());
    RSA_set0_key(rsa.get(), number(k.n, 128), number(k.e, 4), number(k.d, 128));
    RSA_set0_factors(rsa.get(), number(k.p, 64), number(k.q, 64));
    RSA_set0_crt_params(rsa.get(), number(k.dP, 64), number(k.dQ, 64), number(k.qInv, 64));
    // RSA_check_key tests that the primes are prime, that they multiply to n, and that d and the
    // CRT parts fit them.
    EXPECT_EQ(RSA_check_key(rsa.get()), 1);
    EXPECT_EQ(RSA_bits(rsa.get()), 1024);
}

TEST(Rsa, PrivateOperationIsRightUnderAnotherExponent) {
    const Owned<RSA, RSA_free> rsa(RSA_new());
    // With an exponent of 3, a private operation that took the exponent to be 65537 when checking
    // its own result would fail here.
    ASSERT_EQ(RSA_generate_key_ex(rsa.get(), 1024, PublicNumber(Hex("03")).get(), nullptr), 1);
    KvKeyRecord key = {KV_KEY_RSA, 128};
    KvRsaBlob& k = key.rsa;
    // Each CRT part goes into a field of 64 bytes, half of the modulus.
    const auto write = [&](auto part, u8* out) { return WriteNumber(part(rsa.get()), {out, 64}); };
    ASSERT_TRUE(WriteNumber(RSA_get0_n(rsa.get()), {k.n, 128}) && write(RSA_get0_p, k.p) && write(RSA_get0_q, k.q) &&
                write(RSA_get0_dmp1, k.dP) && write(RSA_get0_dmq1, k.dQ) && write(RSA_get0_iqmp, k.qInv));

    // The leading zero byte keeps the input below the modulus, whose top byte is not zero. Without
    // it a random block would sometimes be out of range and be refused.
    Bytes block = Join({Hex("00"), RandomBytes(127)});
    Bytes expected(128);
    ASSERT_EQ(RSA_private_decrypt(128, block.data(), expected.data(), rsa.get(), RSA_NO_PADDING), 128);
    ASSERT_EQ(PrivateRaw(key, block), 0U);
    EXPECT_EQ(block, expected);
}

// Only a caller's own key can have primes of different lengths, for which libcrypto takes another route.
TEST(Rsa, PrivateOperationIsRightWithPrimesOfDifferentLengths) {
    const BigNumCtx numbers(BN_CTX_new());
    const BigNum p = PublicNumber(), q = PublicNumber(), n = PublicNumber(), phi = PublicNumber();
    const BigNum e = PublicNumber(kRsaDefaultExponent), d = PublicNumber(), dP = PublicNumber(), dQ = PublicNumber();
    const BigNum qInv = PublicNumber(), pLessOne = PublicNumber(), qLessOne = PublicNumber();
    // Primes of 512 and 506 bits give a modulus of 1017 or 1018 bits, which still fills 128 bytes.
    // The shorter prime is written to the same 64 bytes as the other.
    ASSERT_EQ(BN_generate_prime_ex(p.get(), 512, 0, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(BN_generate_prime_ex(q.get(), 506, 0, nullptr, nullptr, nullptr), 1);
    ASSERT_TRUE(BN_sub(pLessOne.get(), p.get(), BN_value_one()) && BN_sub(qLessOne.get(), q.get(), BN_value_one()) &&
                BN_mul(n.get(), p.get(), q.get(), numbers.get()) &&
                BN_mul(phi.get(), pLessOne.get(), qLessOne.get(), numbers.get()) &&
                BN_mod_inverse(d.get(), e.get(), phi.get(), numbers.get()) &&
                BN_mod_inverse(dP.get(), e.get(), pLessOne.get(), numbers.get()) &&
                BN_mod_inverse(dQ.get(), e.get(), qLessOne.get(), numbers.get()) &&
                BN_mod_inverse(qInv.get(), q.get(), p.get(), numbers.get()));
    ASSERT_EQ(BN_num_bytes(n.get()), 128);
    KvRsaBlob k{};
    ASSERT_TRUE(WriteNumber(n.get(), {k.n, 128}) && WriteNumber(p.get(), {k.p, 64}) &&
                WriteNumber(q.get(), {k.q, 64}) && WriteNumber(dP.get(), {k.dP, 64}) &&
                WriteNumber(dQ.get(), {k.dQ, 64}) && WriteNumber(qInv.get(), {k.qInv, 64}));

    const Bytes input = Join({Hex("00"), RandomBytes(127)});
    const BigNum expected = PublicNumber();
    // The expected value comes from d and n alone, so it shares no CRT step with the operation
    // under test.
    ASSERT_EQ(BN_mod_exp(expected.get(), PublicNumber(input).get(), d.get(), n.get(), numbers.get()), 1);
    Bytes expectedBytes(128);
    ASSERT_TRUE(WriteNumber(expected.get(), expectedBytes));
    Bytes block(128);
    // Input and output are separate buffers here, unlike in PrivateRaw.
    ASSERT_EQ(KvRsaPrivateRaw(128, k.n, k.p, k.q, k.dP, k.dQ, k.qInv, input.data(), block.data()), 0U);
    EXPECT_EQ(block, expectedBytes);
}

TEST(Rsa, DamagedPrivateKeyNeverGivesAWrongResult) {
    const KvKeyRecord key = ReferenceKey::Rsa(1024).PrivateRecord();
    const Bytes input = Join({Hex("00"), RandomBytes(127)});
    Bytes expected = input;
    ASSERT_EQ(PrivateRaw(key, expected), 0U);
    // Each part is damaged in two ways: one bit flipped near its middle, and the whole part
    // zeroed. Zero is a case of its own because it can reach a division or an inverse.
    for (const auto part : {&KvRsaBlob::p, &KvRsaBlob::q, &KvRsaBlob::dP, &KvRsaBlob::dQ, &KvRsaBlob::qInv}) {
        KvKeyRecord flipped = key;
        KvKeyRecord zeroed = key;
        (flipped.rsa.*part)[30] ^= 1;
        std::ranges::fill(zeroed.rsa.*part, u8{0});
        for (const KvKeyRecord& damaged : {flipped, zeroed}) {
            Bytes block = input;
            const u32 result = PrivateRaw(damaged, block);
            // Either outcome is allowed, but success must come with the true result, and failure
            // must leave the caller's buffer as it was.
            EXPECT_EQ(block, result == 0 ? expected : input);
        }
    }
}

// The real key as its holder's peers know it, by libcrypto.
Owned<RSA, RSA_free> RealPublicKey(const KvKeyRecord& key) {
    Owned<RSA, RSA_free> real(RSA_new());
    // The record's numbers are copied into new ones that the RSA object then owns. A null private
    // exponent is accepted, as only public operations follow.
    RSA_set0_key(real.get(), PublicNumber({key.rsa.n, 128}).release(),
                 PublicNumber({key.rsa.e, key.rsa.eLen}).release(), nullptr);
    return real;
}

// A damaged key gives out nothing, or a result that the real key verifies.
void ExpectNoResultButTheKeys(const KvKeyRecord& damaged, RSA* real) {
    const Bytes input = Join({Hex("00"), RandomBytes(127)});
    Bytes block = input;
    // A refusal is a pass. Otherwise the public operation of the real key must turn the result
    // back into the input, which no wrong result can do.
    if (PrivateRaw(damaged, block) != 0) return;
    Bytes check(128);
    ASSERT_EQ(RSA_public_encrypt(128, block.data(), check.data(), real, RSA_NO_PADDING), 128);
    EXPECT_EQ(check, input) << "a result that is not the key's";
}

// A bit flipped in a prime may leave another prime, with which the other parts still make a key of their own. Its
// result is checked against the key's own modulus, as libcrypto judges it: any result that it gave away would be
// wrong modulo one prime only, and the difference would factor the key.
TEST(Rsa, APrimeDamagedIntoAnotherPrimeReleasesNothing) {
    const BigNumCtx numbers(BN_CTX_new());
    size_t damagedKeys = 0;
    // About one odd 512-bit number in 177 is prime, so the 510 flips tried on a key usually find
    // one but may not. Up to 20 keys are tried, and three damaged ones are enough.
    for (u32 variant = 0; variant < 20 && damagedKeys < 3; ++variant) {
        const KvKeyRecord key = ReferenceKey::Rsa(1024, variant).PrivateRecord();
        KvKeyRecord damaged = key;
        u8* q = damaged.rsa.q;
        // Reads q afresh at each call, so it judges the flip just made in the damaged record.
        const auto isPrime = [&] { return BN_check_prime(PublicNumber({q, 64}).get(), numbers.get(), nullptr) == 1; };
        size_t bit = 1;  // the lowest keeps it odd, the highest its length
        for (; bit < 511; ++bit) {
            // Bytes run from the most significant down: bit 1 is mask 0x02 in q[63], and bit 510
            // is mask 0x40 in q[0]. A flip that gives no prime is undone before the next, so the
            // key differs in one bit only.
            q[63 - bit / 8] ^= static_cast<u8>(1U << (bit % 8));
            if (isPrime()) break;
            q[63 - bit / 8] ^= static_cast<u8>(1U << (bit % 8));
        }
        // No flip gave a prime and all were undone, so this key is not damaged and must not be
        // counted.
        if (bit == 511) continue;
        ++damagedKeys;
        SCOPED_TRACE(testing::Message() << "key " << variant << ", bit " << bit << " of q");

        const Owned<RSA, RSA_free> real = RealPublicKey(key);
        // Several inputs are tried, since a single one could miss a fault that shows only for some
        // values.
        for (int i = 0; i < 4; ++i) ExpectNoResultButTheKeys(damaged, real.get());
    }
    // Without this the test would pass if no damaged key had been found.
    EXPECT_GT(damagedKeys, 0U);
}

// A CRT exponent may be damaged into the inverse of another small exponent, from which the public exponent would be
// taken. Judged by libcrypto with the key's own modulus and exponent, as its holder's peers judge it.
TEST(Rsa, ACrtExponentOfAnotherExponentReleasesNothing) {
    const BigNumCtx numbers(BN_CTX_new());
    const BigNum three = PublicNumber(Hex("03"));
    size_t damagedKeys = 0;
    for (u32 variant = 0; variant < 8; ++variant) {
        const KvKeyRecord key = ReferenceKey::Rsa(1024, variant).PrivateRecord();
        const Owned<RSA, RSA_free> real = RealPublicKey(key);
        // Each key is damaged twice, once in dP and once in dQ, and each time from a new copy so
        // that the other exponent stays right.
        for (const auto& [prime, exponent] :
             {std::pair{&KvRsaBlob::p, &KvRsaBlob::dP}, {&KvRsaBlob::q, &KvRsaBlob::dQ}}) {
            const BigNum lessOne = PublicNumber({key.rsa.*prime, 64});
            const BigNum inverse = PublicNumber();
            // lessOne holds the prime itself until this subtracts 1, and a CRT exponent is an
            // inverse modulo that smaller number.
            ASSERT_TRUE(BN_sub_word(lessOne.get(), 1));
            // 3 has no inverse when it divides the prime less one, as with 7, where it would be
            // taken modulo 6. Such primes are skipped; with 11 the inverse modulo 10 is 7.
            if (!BN_mod_inverse(inverse.get(), three.get(), lessOne.get(), numbers.get())) continue;
            KvKeyRecord damaged = key;
            ASSERT_TRUE(WriteNumber(inverse.get(), {damaged.rsa.*exponent, 64}));
            ++damagedKeys;
            SCOPED_TRACE(testing::Message() << "key " << variant << (prime == &KvRsaBlob::p ? ", dP" : ", dQ"));
            ExpectNoResultButTheKeys(damaged, real.get());
        }
    }
    EXPECT_GT(damagedKeys, 0U);
}

TEST(Rsa, ChecksLengthsExponentAndInput) {
    const KvKeyRecord key = ReferenceKey::Rsa(1024).PrivateRecord();
    // The modulus itself is the smallest value out of range, so this catches a comparison that
    // lets equality through.
    Bytes block(key.rsa.n, key.rsa.n + 128);
    EXPECT_EQ(PublicRaw(key, block), KV_E_BAD_DATA);
    EXPECT_EQ(PrivateRaw(key, block), KV_E_BAD_DATA);

    block[0] = 0;
    const auto withExponent = [&](const Bytes& e) {
        return KvRsaPublicRaw(128, key.rsa.n, e.data(), Size32(e), block.data(), block.data());
    };
    // Leading zeros do not count: six bytes that hold 65537 are accepted. The next exponent is
    // 2^32 + 1, which needs five bytes and is refused, and so is zero.
    EXPECT_EQ(withExponent(Hex("000000010001")), 0U);
    EXPECT_EQ(withExponent(Hex("0100000001")), KV_E_INVALID_PARAM);
    EXPECT_EQ(withExponent(Hex("0000")), KV_E_INVALID_PARAM);

    u32 length = 0;
    EXPECT_EQ(KvPkEncrypt(&key, block.data(), 127, nullptr, &length), KV_E_INVALID_PARAM);
    KvKeyRecord hostile = key;
    // The length comes from the record, so it has to be checked before e is read by it.
    hostile.rsa.eLen = 0x10000;
    EXPECT_EQ(PublicRaw(hostile, block), KV_E_INVALID_PARAM);
    hostile = {KV_KEY_RSA, 384};
    EXPECT_EQ(PublicRaw(hostile, block), KV_E_INVALID_PARAM);
    // The key type is judged first: the signature's 128 bytes do not match the record's 384
    // either, but the type is what gets reported.
    hostile.keyType = 3;
    EXPECT_EQ(KvPkVerifyDigest(&hostile, KV_HASH_SHA1, block.data(), block.data(), 128), KV_E_NOT_SUPPORTED);
}

TEST(Random, DrawsDifferAndNonZeroDrawsHaveNoZero) {
    Bytes first(4096);
    Bytes second(4096);
    ASSERT_EQ(KvGenRandom(first.data(), Size32(first)), 0U);
    ASSERT_EQ(KvGenRandom(second.data(), Size32(second)), 0U);
    // Two equal draws of 4096 bytes would mean a source that repeats itself, not chance.
    EXPECT_NE(first, second);
    ASSERT_EQ(KvGenRandomNonZero(first.data(), Size32(first)), 0U);
    // Plain random bytes would hold about 16 zeros in 4096, so a draw that did not replace them
    // would almost surely fail here.
    EXPECT_EQ(std::ranges::count(first, 0), 0);
    // A null pointer is accepted when no bytes are asked for.
    EXPECT_EQ(KvGenRandom(nullptr, 0), 0U);
}

TEST(Random, FailureOfTheGeneratorIsReported) {
    KvKeyRecord key = ReferenceKey::Rsa(1024).PrivateRecord();
    Bytes block(128, 1);
    // The failure lasts as long as this object does, so the key above is made before it.
    const FakeRandom failing;
    EXPECT_EQ(KvGenRandom(block.data(), 128), KV_E_RANDOM_FAILED);
    // The block started as ones, so a failed draw must clear it. Old contents are then not left to
    // be taken for random bytes.
    EXPECT_EQ(block, Bytes(128));
    // A failed draw leaves zeros, and zeros are what this function replaces, so it has to stop at
    // the error instead of drawing again.
    EXPECT_EQ(KvGenRandomNonZero(block.data(), 128), KV_E_RANDOM_FAILED);
    // Type 2 padding and key generation must pass the source's own error on, so that neither
    // yields a block or a key without randomness.
    EXPECT_EQ(KvPadBlock(block.data(), 16, KV_PAD_PKCS1_TYPE2, 128, block.data(), nullptr), KV_E_RANDOM_FAILED);
    EXPECT_EQ(Generate(1024, key), KV_E_RANDOM_FAILED);
}

}  // namespace
