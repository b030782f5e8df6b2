/*
 * Checks certificate parsing, time conversion and the DER form of ECDSA signatures, mostly against
 * what libcrypto reads in the same bytes. Certificates come from PEM files, from libcrypto signing
 * with a fresh key, or from the reference keys of the test support. Helpers turn libcrypto's view
 * into the library's own shapes, such as a key record or a 14-digit time, so that whole values are
 * compared. Further tests cut, damage or re-encode the input and expect a definite error code.
 */
#include "common/asn1/certificate.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/pem.h>

#include <filesystem>

#include "common/asn1/cert_time.h"
#include "common/asn1/ecc_signature.h"
#include "common/asn1/key_record.h"
#include "common/crypto/libcrypto.h"
#include "common/crypto/public_key.h"
#include "common/library.h"
#include "tests/support/bytes.h"
#include "tests/support/reference_crypto.h"

namespace {

using X509Ptr = Owned<X509, X509_free>;

// Brings the library up and down around each test. The CertificateTime tests below do without it.
class Certificate : public testing::Test {
    void SetUp() override { ASSERT_EQ(KvLibInit(), 0U); }
    void TearDown() override { KvLibFinal(); }
};

// Fits libcrypto's i2d functions: the first call, without a buffer, gives the length, and the
// second writes. It gets a copy of the pointer because it moves it past the last byte written.
template <class Object>
Bytes Der(const Object* object, int (*encode)(const Object*, u8**)) {
    Bytes der(static_cast<size_t>(encode(object, nullptr)));
    u8* end = der.data();
    encode(object, &end);
    return der;
}

// A failed conversion becomes the word "refused", so one string comparison covers both outcomes.
// The length goes in as the room in the buffer and comes back as the length of the text.
std::string TimeText(const Bytes& der, bool toLocal = false) {
    KvDerTree node;
    EXPECT_EQ(KvDerParse(der.data(), Size32(der), Out(node)), 0U);
    u8 text[kCertTimeLength];
    u32 length = sizeof(text);
    return KvCertTimeToString(node.get(), toLocal, text, &length) == 0 ? std::string(text, text + length) : "refused";
}

// Writes a one-byte length, so the text must stay shorter than 128 bytes.
Bytes TimeElement(u8 tag, std::string_view text) {
    return Join({Bytes{tag, static_cast<u8>(text.size())}, TextBytes(text)});
}

// What libcrypto reads in a time, moved by `seconds`.
std::string ReferenceTimeText(const ASN1_TIME* time, long seconds = 0) {
    std::tm fields{};
    // The adjustment carries over midnight, month and year, which adding to the fields by hand
    // would not.
    EXPECT_TRUE(ASN1_TIME_to_tm(time, &fields) && OPENSSL_gmtime_adj(&fields, 0, seconds));
    char text[32];
    // The braces build the string from the buffer and the count that strftime returns.
    return {text, std::strftime(text, sizeof(text), "%Y%m%d%H%M%S", &fields)};
}

// A UTC time, moved by the offset that the C runtime reports for this moment.
std::string LocalTimeText(const std::string& utc) {
    // The offset is the one in force now, not the one at the date given: in a zone with summer
    // time, a July date tested in January moves by the winter offset.
    const std::time_t now = std::time(nullptr);
    // Copied, because gmtime and localtime may return the same static buffer, and the difference
    // would then be zero.
    const std::tm greenwich = *std::gmtime(&now);
    int days = 0;
    int seconds = 0;
    // An offset is shorter than a day, so `days` stays 0 and the seconds carry it all, with their
    // sign. For 20:00 in Greenwich and 04:00 the next day here, they are 28800.
    OPENSSL_gmtime_diff(&days, &seconds, &greenwich, std::localtime(&now));
    const Owned<ASN1_TIME, ASN1_TIME_free> time(ASN1_TIME_new());
    ASN1_TIME_set_string(time.get(), utc.c_str());
    return ReferenceTimeText(time.get(), seconds);
}

// The public key as libcrypto reads it.
KvKeyRecord ReferenceRecord(X509* cert) {
    const EVP_PKEY* key = X509_get0_pubkey(cert);
    // Zeroed, since callers compare the whole record byte for byte, with the parts that a key
    // leaves unused.
    KvKeyRecord record{};
    const auto read = [key](const char* name, u8* out, u32 size) {
        BigNum number;
        EXPECT_TRUE(EVP_PKEY_get_bn_param(key, name, Out(number))) << name;
        // Size 0 asks for the number's own length, as for RSA. A coordinate gets the full width of
        // its curve instead, or one with a zero top byte would come out short.
        if (size == 0) size = static_cast<u32>(BN_num_bytes(number.get()));
        EXPECT_TRUE(WriteNumber(number.get(), {out, size}));
        return size;
    };
    if (EVP_PKEY_is_a(key, "RSA")) {
        record.keyType = KV_KEY_RSA;
        record.keyLen = read("n", record.rsa.n, 0);
        record.rsa.eLen = read("e", record.rsa.e, 0);
        return record;
    }
    // The size alone picks the curve, so this serves only keys on these three; at() throws for any
    // other size.
    const std::map<int, KvCurveId> curves = {{256, KV_CURVE_P256}, {384, KV_CURVE_P384}, {521, KV_CURVE_P521}};
    record.keyType = curves.at(EVP_PKEY_get_bits(key));
    // Rounds up to whole bytes: 521 bits give (521 + 7) / 8 = 66.
    record.keyLen = static_cast<u32>(EVP_PKEY_get_bits(key) + 7) / 8;
    read("qx", record.ecc.x, record.keyLen);
    read("qy", record.ecc.y, record.keyLen);
    return record;
}

// The certificate's own key stands in as the issuer's, so this suits self-signed certificates
// only.
void ExpectAgreement(X509* cert) {
    Bytes der = Der(cert, i2d_X509);
    const KvKeyRecord key = ReferenceRecord(cert);
    KvCertInfo info{.mode = KV_CERT_WITH_SIGNATURE};
    // There is no RSA-3072 here; such a certificate is still read.
    const bool verifiable = key.keyType != KV_KEY_RSA || key.keyLen != 384;
    // 384 bytes are 3072 bits. For such a key a null issuer key is passed, and parsing must still
    // succeed.
    ASSERT_EQ(KvCertParse(der.data(), Size32(der), verifiable ? &key : nullptr, false, &info), 0U);

    EXPECT_EQ(Join({info.issuer}), Der(X509_get_issuer_name(cert), i2d_X509_NAME));
    EXPECT_EQ(Join({info.subject}), Der(X509_get_subject_name(cert), i2d_X509_NAME));
    EXPECT_EQ(Join({info.serial}), Der(X509_get0_serialNumber(cert), i2d_ASN1_INTEGER));
    EXPECT_EQ(Join({BytesOf(info.publicKey)}), Join({BytesOf(key)}));
    EXPECT_EQ(info.sigClass, key.keyType);
    // Compared from the end, as the field may start with the header that wraps the list of
    // extensions in a certificate.
    EXPECT_TRUE(AsText(info.extensions).ends_with(AsText(Der(X509_get0_extensions(cert), i2d_X509_EXTENSIONS))));

    const Bytes from = Der(X509_get0_notBefore(cert), i2d_ASN1_TIME);
    const Bytes until = Der(X509_get0_notAfter(cert), i2d_ASN1_TIME);
    // Skips the tag and the length byte of the enclosing SEQUENCE. One length byte is enough: two
    // times take at most 2 * 17 = 34 bytes.
    EXPECT_EQ(Join({info.validity.subspan(2)}), Join({from, until}));
    EXPECT_EQ(TimeText(from), ReferenceTimeText(X509_get0_notBefore(cert)));
    EXPECT_EQ(TimeText(until), ReferenceTimeText(X509_get0_notAfter(cert)));

    if (!verifiable) return;
    // The subject is a view into `der`, so the difference of the pointers is an index. Flipping a
    // bit of its last byte changes signed content but no tag or length, so the signature check has
    // to notice. It comes last because it alters what `info` refers to.
    der[static_cast<size_t>(&info.subject.back() - der.data())] ^= 1;
    EXPECT_EQ(KvCertParse(der.data(), Size32(der), &key, false, &info), KV_E_VERIFY_FAILED);
}

TEST_F(Certificate, AgreesWithLibcryptoOnEveryPublicRoot) {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(KV_ROOT_CERTIFICATES_DIR)) {
        // On Windows, libcrypto takes file names as UTF-8, hence the conversion of the path.
        const Owned<BIO, BIO_free> file(
            BIO_new_file(reinterpret_cast<const char*>(entry.path().u8string().c_str()), "r"));
        const X509Ptr cert(PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr));
        SCOPED_TRACE(entry.path().filename());
        ASSERT_TRUE(cert);
        ExpectAgreement(cert.get());
        ++count;
    }
    // Without this, an empty folder would pass, as the loop would have checked nothing.
    EXPECT_GT(count, 50U);
}

// A certificate that libcrypto has signed with its own key.
Bytes SelfSigned(const char* algorithm, const char* curve, const EVP_MD* hash, long version, KvKeyRecord& record) {
    // A null `curve` stands for SM2 throughout this function. The key generator reads the last
    // argument for "EC" only, so the null does no harm.
    const Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm, curve));
    const X509Ptr cert(X509_new());
    X509_set_version(cert.get(), version);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 0);
    X509_set_pubkey(cert.get(), key.get());

    const Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> keyCtx(EVP_PKEY_CTX_new(key.get(), nullptr));
    const Owned<EVP_MD_CTX, EVP_MD_CTX_free> signer(EVP_MD_CTX_new());
    // SM2 hashes the signer's id and public key, together called Z, ahead of the message. The id
    // must be in the context before signing is initialised.
    if (!curve) EVP_PKEY_CTX_set1_id(keyCtx.get(), ReferenceKey::kDefaultSm2Id.data(), 16);
    // The digest context does not take ownership of `keyCtx`, which is declared first and so
    // outlives it.
    EVP_MD_CTX_set_pkey_ctx(signer.get(), keyCtx.get());
    EXPECT_EQ(EVP_DigestSignInit(signer.get(), nullptr, hash, nullptr, key.get()), 1);
    EXPECT_GT(X509_sign_ctx(cert.get(), signer.get()), 0);

    const ASN1_BIT_STRING* point = X509_get0_pubkey_bitstr(cert.get());
    // An uncompressed point on a 256-bit curve takes 1 + 32 + 32 = 65 bytes. Any curve given is
    // recorded as secp256k1, so callers may name no other.
    EXPECT_EQ(KvParsePublicKey(point->data, 65, curve ? KV_CURVE_SECP256K1 : KV_KEY_SM2, &record), 0U);
    return Der(cert.get(), i2d_X509);
}

TEST_F(Certificate, Sm2SignatureCoversZ) {
    KvKeyRecord key;
    const Bytes der = SelfSigned("SM2", nullptr, EVP_sm3(), X509_VERSION_3, key);
    KvCertInfo info{.mode = KV_CERT_WITH_SIGNATURE};
    // The signature was made with Z, so leaving Z out through the fourth argument must fail, and
    // the same call with true must succeed.
    EXPECT_EQ(KvCertParse(der.data(), Size32(der), &key, false, &info), KV_E_VERIFY_FAILED);
    ASSERT_EQ(KvCertParse(der.data(), Size32(der), &key, true, &info), 0U);
    EXPECT_EQ(Join({BytesOf(info.publicKey)}), Join({BytesOf(key)}));
    // r and s at 32 bytes each, not the DER form that the certificate carries.
    EXPECT_EQ(info.signatureLen, 64U);
    EXPECT_TRUE(info.extensions.empty());
}

// The fields of an ECDSA certificate are read without the issuer's key, but its signature names no curve.
TEST_F(Certificate, NeedsAVersionAndForAnEcdsaSignatureAnIssuerKey) {
    KvKeyRecord key;
    KvCertInfo info{};
    Bytes der = SelfSigned("EC", "secp256k1", EVP_sha256(), X509_VERSION_3, key);
    EXPECT_EQ(KvCertParse(der.data(), Size32(der), &key, false, &info), 0U);
    info = {};
    EXPECT_EQ(KvCertParse(der.data(), Size32(der), nullptr, false, &info), 0U);
    EXPECT_EQ(Join({BytesOf(info.publicKey)}), Join({BytesOf(key)}));
    info = {.mode = KV_CERT_WITH_SIGNATURE};
    EXPECT_EQ(KvCertParse(der.data(), Size32(der), nullptr, false, &info), KV_E_BAD_DATA);
    // Version 1 is the default, which DER leaves out, so this certificate has no version element
    // at all.
    der = SelfSigned("EC", "secp256k1", EVP_sha256(), X509_VERSION_1, key);
    EXPECT_EQ(KvCertParse(der.data(), Size32(der), &key, false, &info), KV_E_BAD_DATA);
}

// Asks for the length first, with no buffer, and then passes that length as the room available.
Bytes Info(ByteSpan der, u32 kind) {
    u32 length = 0;
    EXPECT_EQ(KvCertGetInfo(der.data(), Size32(der), kind, nullptr, &length), 0U);
    Bytes answer(length);
    EXPECT_EQ(KvCertGetInfo(der.data(), Size32(der), kind, answer.data(), &length), 0U);
    return answer;
}

TEST_F(Certificate, InfoGivesLocalTimesAndTheSignatureClass) {
    // Chosen so that an offset crosses an edge: eight hours east, the first becomes
    // 20240301075959, and five hours west, the second becomes 20491231190000. From 2050 on, X.509
    // also writes times in the form with a four-digit year.
    const ReferenceCertFields fields = {.notBefore = "20240229235959Z", .notAfter = "20500101000000Z"};
    for (const ReferenceKey& key : {ReferenceKey::Rsa(1024), ReferenceKey::Sm2()}) {
        const Bytes der = key.Certificate(fields);
        const auto ask = [&der](u32 kind) { return Info(der, kind); };
        EXPECT_EQ(AsText(ask(KV_CERT_NOT_BEFORE)), LocalTimeText(fields.notBefore));
        EXPECT_EQ(AsText(ask(KV_CERT_NOT_AFTER)), LocalTimeText(fields.notAfter));
        // The class comes as four bytes, lowest first: 1 for RSA and 2 for SM2.
        EXPECT_EQ(ask(KV_CERT_SIGNATURE_CLASS), Hex(key.IsRsa() ? "01000000" : "02000000"));
    }
}

// Published certificates signed with ECDSA on P-256 and P-384: libcrypto reads the same times and key.
TEST_F(Certificate, InfoReadsAnEcdsaCertificate) {
    for (const char* name : {"x509/unique_identifier.pem", "x509/ecdsa_root.pem"}) {
        SCOPED_TRACE(name);
        const Owned<BIO, BIO_free> file(BIO_new_file((std::string(KV_VECTORS_DIR) + "/" + name).c_str(), "r"));
        const X509Ptr cert(PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr));
        ASSERT_TRUE(cert);
        const Bytes der = Der(cert.get(), i2d_X509);
        // The reference text is 14 bare digits, and libcrypto needs the Z to read it back as a
        // time.
        const auto localTime = [](const ASN1_TIME* time) { return LocalTimeText(ReferenceTimeText(time) + "Z"); };
        EXPECT_EQ(AsText(Info(der, KV_CERT_NOT_BEFORE)), localTime(X509_get0_notBefore(cert.get())));
        EXPECT_EQ(AsText(Info(der, KV_CERT_NOT_AFTER)), localTime(X509_get0_notAfter(cert.get())));
        EXPECT_EQ(Info(der, KV_CERT_SIGNATURE_CLASS), Hex("00000000")) << "an ECDSA signature names no curve";

        KvCertInfo info{};
        ASSERT_EQ(KvCertParse(der.data(), Size32(der), nullptr, false, &info), 0U);
        EXPECT_EQ(Join({BytesOf(info.publicKey)}), Join({BytesOf(ReferenceRecord(cert.get()))}));
        EXPECT_EQ(info.hashAlg,
                  X509_get_signature_nid(cert.get()) == NID_ecdsa_with_SHA256 ? KV_HASH_SHA256 : KV_HASH_SHA384);
    }
}

// Re-encodings of a signature that libcrypto made: it accepts only the one in strict DER, and so must this library.
TEST_F(Certificate, EcdsaSignatureIsTakenOnlyInStrictDer) {
    const Owned<EC_KEY, EC_KEY_free> key(EC_KEY_new_by_curve_name(NID_X9_62_prime256v1));
    ASSERT_TRUE(key && EC_KEY_generate_key(key.get()));
    u8 point[65];
    ASSERT_EQ(EC_POINT_point2oct(EC_KEY_get0_group(key.get()), EC_KEY_get0_public_key(key.get()),
                                 POINT_CONVERSION_UNCOMPRESSED, point, sizeof(point), nullptr),
              sizeof(point));
    KvKeyRecord record{};
    ASSERT_EQ(KvParsePublicKey(point, sizeof(point), KV_CURVE_P256, &record), 0U);

    // One whose r needs a leading zero, so that it can be left out.
    const Bytes digest = RandomBytes(32);
    Bytes r;
    Bytes s;
    // On the first pass r is empty, and that test must come first to keep the others from indexing
    // empty arrays. About one signature in four qualifies: the top bit set in r and clear in s.
    while (r.empty() || r[0] < 0x80 || s[0] >= 0x80) {
        const Owned<ECDSA_SIG, ECDSA_SIG_free> sig(ECDSA_do_sign(digest.data(), 32, key.get()));
        ASSERT_TRUE(sig);
        r = Bytes(static_cast<size_t>(BN_num_bytes(ECDSA_SIG_get0_r(sig.get()))));
        s = Bytes(static_cast<size_t>(BN_num_bytes(ECDSA_SIG_get0_s(sig.get()))));
        BN_bn2bin(ECDSA_SIG_get0_r(sig.get()), r.data());
        BN_bn2bin(ECDSA_SIG_get0_s(sig.get()), s.data());
    }
    // An empty `header` means the correct one-byte length; otherwise the bytes given stand in its
    // place, right or wrong.
    const auto tlv = [](u8 tag, const Bytes& header, const Bytes& value) {
        return Join({Bytes{tag}, header.empty() ? Bytes{static_cast<u8>(value.size())} : header, value});
    };
    const auto length = [](std::initializer_list<u8> bytes) { return Bytes(bytes); };
    const Bytes rInteger = tlv(0x02, {}, Join({Hex("00"), r}));
    const Bytes sInteger = tlv(0x02, {}, s);
    const Bytes body = Join({rInteger, sInteger});
    const auto size = static_cast<u8>(body.size());
    // Only the first is strict DER. Then come two overlong lengths, an indefinite length, a stray
    // byte at the end, an r that reads as negative, a needless zero before r and before s, an
    // overlong length on r, and an extra NULL element.
    const Bytes encodings[] = {
        tlv(0x30, {}, body),
        tlv(0x30, length({0x81, size}), body),
        tlv(0x30, length({0x82, 0x00, size}), body),
        tlv(0x30, length({0x80}), Join({body, Hex("0000")})),
        Join({tlv(0x30, {}, body), Hex("00")}),
        tlv(0x30, {}, Join({tlv(0x02, {}, r), sInteger})),
        tlv(0x30, {}, Join({tlv(0x02, {}, Join({Hex("0000"), r})), sInteger})),
        tlv(0x30, {}, Join({rInteger, tlv(0x02, {}, Join({Hex("00"), s}))})),
        tlv(0x30, {}, Join({tlv(0x02, length({0x81, 33}), Join({Hex("00"), r})), sInteger})),
        tlv(0x30, {}, Join({rInteger, sInteger, Hex("0500")})),
    };
    for (const Bytes& der : encodings) {
        SCOPED_TRACE(&der - encodings);
        // ECDSA_verify gives 0 for a wrong signature and -1 for an error, so only 1 counts as
        // accepted.
        const bool expected =
            ECDSA_verify(0, digest.data(), 32, der.data(), static_cast<int>(der.size()), key.get()) == 1;
        Bytes fixed(64);
        u32 fixedLen = Size32(fixed);
        const u32 result = KvEccSigDerToFixed(der.data(), Size32(der), 32, fixed.data(), &fixedLen);
        EXPECT_EQ(result, expected ? 0 : KV_E_BAD_DATA);
        if (result == 0) {
            // Verifying the converted bytes shows that r and s kept their values and places, not
            // merely that the conversion succeeded.
            EXPECT_EQ(KvPkVerifyDigest(&record, KV_HASH_SHA256, digest.data(), fixed.data(), 64), 0U);
        }
    }
}

// A certificate is read only as far as its buffer goes, whatever its header claims. Each copy has a heap block of its
// own, so that the sanitizers see any read beyond it.
TEST_F(Certificate, InfoStaysWithinItsBuffer) {
    const Bytes der = ReferenceKey::Sm2().Certificate();
    u8 out[kCertTimeLength];
    // The first announces four length bytes and has none. The second claims 0x0104 = 260 bytes of
    // content and holds 4. The third lacks only its last byte.
    for (const Bytes& cut : {Hex("3084"), Hex("3082 0104 30820100"), Join({ByteSpan(der).first(der.size() - 1)})}) {
        u32 length = sizeof(out);
        EXPECT_EQ(KvCertGetInfo(cut.data(), Size32(cut), KV_CERT_NOT_AFTER, out, &length), KV_E_BAD_DATA);
    }
    EXPECT_EQ(Info(Join({der, Hex("0000")}), KV_CERT_SIGNATURE_CLASS), Hex("02000000")) << "what follows is not its";
}

// Each copy has a heap block of its own, so that the sanitizers see any read beyond it.
TEST_F(Certificate, SurvivesEveryTruncationAndDamagedByte) {
    const Bytes der = ReferenceKey::Sm2().Certificate();
    KvCertInfo info{.mode = KV_CERT_WITH_SIGNATURE};
    for (size_t i = 1; i < der.size(); ++i) {
        const Bytes cut = Join({ByteSpan(der).first(i)});
        EXPECT_EQ(KvCertParse(cut.data(), Size32(cut), nullptr, true, &info), KV_E_BAD_DATA) << i;
        // Beside zero and all ones, these are the longest short length, the indefinite length, a
        // length of four bytes, the next value up and a flipped constructed bit. 0xFF + 1 wraps to
        // 0 in the cast.
        for (const int value : {0x00, 0x7F, 0x80, 0x84, 0xFF, der[i] + 1, der[i] ^ 0x20}) {
            Bytes damaged = der;
            damaged[i] = static_cast<u8>(value);
            const u32 result = KvCertParse(damaged.data(), Size32(damaged), nullptr, true, &info);
            // Damage within a name or the signature may leave the structure intact, and without an
            // issuer key nothing verifies it, so success is allowed too.
            EXPECT_TRUE(result == 0 || result == KV_E_BAD_DATA) << i << " " << value;
        }
    }
}

TEST(CertificateTime, ReadsBothForms) {
    // Two-digit years turn at 50: 49 is 2049, and 50 is 1950. The next line also lacks its
    // seconds, which read as 00.
    EXPECT_EQ(TimeText(TimeElement(kDerUtcTime, "491231235959Z")), "20491231235959");
    EXPECT_EQ(TimeText(TimeElement(kDerUtcTime, "5001020304Z")), "19500102030400");
    // 2023 has no 29 February, so the time comes back unmoved although local time was asked for.
    EXPECT_EQ(TimeText(TimeElement(kDerGeneralizedTime, "20230229120000Z"), true), "20230229120000") << "no such day";
    // In order: no closing Z, a letter among the digits, a four-digit year under the short form's
    // tag, nothing at all, a two-digit year under the long form's tag, and a tag that is no time.
    for (const Bytes& bad : {TimeElement(kDerUtcTime, "4912312359590"), TimeElement(kDerUtcTime, "49123123595xZ"),
                             TimeElement(kDerUtcTime, "20491231235959Z"), TimeElement(kDerUtcTime, ""),
                             TimeElement(kDerGeneralizedTime, "491231235959Z"), TimeElement(0x04, "491231235959Z")}) {
        EXPECT_EQ(TimeText(bad), "refused") << AsText(bad);
    }
}

TEST(CertificateTime, BecomesLocalTimeWhereThatFits) {
    EXPECT_EQ(TimeText(TimeElement(kDerUtcTime, "240228200000Z"), true), LocalTimeText("20240228200000Z"));
    // East of Greenwich this moment falls in the year 10000, which four digits cannot hold. West
    // of it the date stays the same, so the check holds in either case.
    EXPECT_TRUE(TimeText(TimeElement(kDerGeneralizedTime, "99991231235959Z"), true).starts_with("99991231"));
}

}  // namespace
