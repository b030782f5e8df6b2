// Enrolment, signatures, decryption and key agreement. libcrypto plays the bank.
#include "build_settings.h"
#include "tests/skf/skf_fixture.h"
#include "tests/support/transaction.h"
#ifdef _WIN32
#include "tests/support/child_process.h"
#endif

using namespace std::literals;

namespace {

// Runs the SKF functions against a simulated token and checks their results with reference keys,
// so that a signature, ciphertext or envelope made on one side has to be accepted by the other.
// The helpers in SkfKeyPair work on the fixture's current dev, app and cnt, so plugging another
// token or creating another container redirects the calls that follow. Hash also leaves its result
// in digest, which later steps sign or verify. SkfEnrolment replaces the usual set-up with the
// full path from a factory key to an empty container, then fills that container with a signing
// pair and an imported exchange pair. Tests of refused input compare exact error codes where the
// code matters, and some also count the commands sent.
const Bytes kSha1Prefix = Hex("30 21 30 09 06 05 2B 0E 03 02 1A 05 00 04 14");
const Bytes kSha256Prefix = Hex("30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20");

// Helpers shared by the tests below. Those that return bytes check the call's result themselves,
// while ImportRsa hands back the raw code because some tests expect it to fail.
class SkfKeyPair : public SkfTest {
protected:
    // A finished hash.
    HANDLE Hash(u32 sgdId, ByteSpan data, const ECCPUBLICKEYBLOB* signer = nullptr, std::string_view id = "") {
        HANDLE hash = nullptr;
        // With a null signer the digest covers the data alone; with a signer's blob, Z for that
        // key and id goes in first. An empty id stands for the default one, which the reference
        // side also uses when no id is passed to it.
        EXPECT_OK(SKF(DigestInit)(dev, sgdId, signer, TextBytes(id).data(), Size32(id), &hash));
        // The member digest holds the result of the latest Hash call only. A test that hashes
        // twice and then uses digest gets the second value.
        digest = Output(SKF(Digest), hash, data);
        return hash;
    }

    Bytes SignSm2(HANDLE hash, BOOL signing = TRUE) {
        ECCSIGNATUREBLOB signature;
        // The blob starts out full of nonzero bytes, so a field that the call leaves partly
        // unwritten does not pass for the zeros that belong before a 32-byte number.
        std::memset(&signature, 0xEE, sizeof(signature));
        EXPECT_OK(SKF(ECCSignHash)(cnt, signing, hash, &signature));
        return RawSignature(signature);
    }
    Bytes SignRsa(ByteSpan data) {
        // The lambda has the (buffer, length) shape that Fetch takes, so the output buffer and its
        // size are handled in one place for signatures, public keys, certificates and plaintexts.
        const auto sign = [&](u8* out, ULONG* len) {
            return SKF(RSASignData)(cnt, data.data(), Size32(data), out, len);
        };
        return Fetch(sign);
    }
    Bytes PublicKey(BOOL signing) {
        return Fetch([&](u8* out, ULONG* len) { return SKF(ExportPublicKey)(cnt, signing, out, len); });
    }

    // The wrapped key is the symmetric key under the container's signing key, and the encrypted
    // key is the RSA private key under that symmetric key. sgdId names the cipher and has to agree
    // with the way the envelope was sealed.
    ULONG ImportRsa(u32 sgdId, const ReferenceEnvelope& sealed) {
        return SKF(ImportRSAKeyPair)(cnt, sgdId, sealed.wrappedKey.data(), Size32(sealed.wrappedKey),
                                     sealed.encryptedKey.data(), Size32(sealed.encryptedKey));
    }
    // The reference side encrypts to the public half and the token decrypts, which proves that the
    // container holds the private half of this very pair. Pass TRUE for signing to reach the
    // signing key instead of the exchange key.
    void ExpectSm2Decrypts(const ReferenceKey& pair, BOOL signing = FALSE) {
        Bytes blob = CipherBlob(pair.Encrypt(message));
        const auto decrypt = [&](u8* out, ULONG* len) {
            return SKF(ECCDecrypt)(cnt, signing, As<ECCCIPHERBLOB>(blob), out, len);
        };
        EXPECT_EQ(Fetch(decrypt), message);
    }
    // The RSA counterpart of ExpectSm2Decrypts. The ciphertext goes in as a plain block with a
    // length, as RSA has no cipher blob with its own length field.
    void ExpectRsaDecrypts(const ReferenceKey& pair, BOOL signing = FALSE) {
        const Bytes block = pair.Encrypt(message);
        const auto decrypt = [&](u8* out, ULONG* len) {
            return SKF(RSADecrypt)(cnt, signing, block.data(), Size32(block), out, len);
        };
        EXPECT_EQ(Fetch(decrypt), message);
    }

    const Bytes message = BytesOfText("Pay 100 to the bearer");
    // Sixteen bytes, the length of an SM4 key. The tests wrap it as a session key, and
    // SkfEnrolment also uses it as a device key that is wrong at first and as the source of the
    // new one.
    const Bytes secret = RandomBytes(16);
    Bytes digest;
};

using SkfSigning = OnEachCard<SkfKeyPair>;
INSTANTIATE_TEST_SUITE_P(, SkfSigning, kCardVersions);

// Takes a token through the whole of its enrolment before the test body starts. The two tests then
// differ only in the kind of key pair they put into the container.
class SkfEnrolment : public OnEachCard<SkfKeyPair> {
protected:
    // Answers the token's challenge with the given 16-byte key and returns what DevAuth says, so
    // the caller can expect either success or refusal. The encryption is done through the library
    // and compared with the reference cipher, so a refusal by DevAuth can't be blamed on a wrong
    // SM4 result.
    ULONG Authenticate(ByteSpan deviceKey) {
        Bytes challenge(16);
        // Eight random bytes fill the first half of the 16-byte block; the second half stays zero,
        // as the vector made it. The answer is the encryption of the whole block.
        EXPECT_OK(SKF(GenRandom)(dev, challenge.data(), 8));
        const HANDLE sessionKey = SetKey(deviceKey, SGD_SMS4_ECB);
        EXPECT_OK(SKF(EncryptInit)(sessionKey, {}));
        const Bytes answer = Output(SKF(Encrypt), sessionKey, challenge);
        EXPECT_EQ(answer, ReferenceEncrypt(KV_CIPHER_SM4, deviceKey, {}, challenge, false));
        EXPECT_OK(SKF(CloseHandle)(sessionKey));
        return SKF(DevAuth)(dev, answer.data(), Size32(answer));
    }

    // From a key as the factory made it to an empty container.
    void SetUp() override {
        AddKey({.cosVersion = GetParam()});
        dev = Connect();
        // The random secret differs from the factory key, so this attempt has to fail. It must
        // come before the key is changed, and the next line shows that one failure does not block
        // the right key.
        EXPECT_RESULT(Authenticate(secret), SAR_PIN_INCORRECT);
        ASSERT_OK(Authenticate(TextBytes(KV_INITIAL_AUTH_KEY)));
        // Seventeen bytes is one more than a 16-byte key. The refusal must leave the factory
        // authentication in force, since the next change depends on it.
        EXPECT_RESULT(SKF(ChangeDevAuthKey)(dev, Bytes(17).data(), 17), SAR_PIN_LEN_RANGE);
        EXPECT_OK(SKF(ChangeDevAuthKey)(dev, secret.data(), 8));
        // A key shorter than 16 bytes is filled up with zeros at its end: the 8 bytes given above
        // become those 8 followed by 8 zero bytes. Authenticating with the padded form proves both
        // the change and the padding.
        EXPECT_OK(Authenticate(Join({ByteSpan(secret).first(8), Bytes(8)})));

        ASSERT_OK(SKF(CreateApplication)(dev, "Bank", "87654321", 6, kPin, 6, SECURE_USER_ACCOUNT, &app));
        // The list ends with an empty name, hence two NULs after a single entry. The s suffix
        // keeps them in the expected string, where a plain char pointer would stop at the first.
        EXPECT_EQ(Names(SKF(EnumApplication), dev), "Bank\0\0"s);
        EXPECT_OK(SKF(VerifyPIN)(app, ADMIN_TYPE, "87654321", &tries));
        ASSERT_OK(SKF(VerifyPIN)(app, USER_TYPE, kPin, &tries));
        ASSERT_OK(SKF(CreateContainer)(app, "Customer", &cnt));
    }

    // The second certificate takes the place of the first, and keeps it when the token has no room for a third.
    void Certify(const ReferenceKey& pair, BOOL signing, u32 containerType) {
        // The lambda reads the certificate afresh at each Fetch, so the same object serves for the
        // comparison after each import and after the refused one.
        const auto read = [&](u8* out, ULONG* len) { return SKF(ExportCertificate)(cnt, signing, out, len); };
        // The serial number makes the two certificates differ although the key is the same.
        // Without that, reading back the first one after the second import would go unnoticed.
        for (const u32 serial : {1U, 2U}) {
            const Bytes cert = pair.Certificate({.serial = serial});
            EXPECT_OK(SKF(ImportCertificate)(cnt, signing, cert.data(), Size32(cert)));
            EXPECT_EQ(Fetch(read), cert);
        }
        const Bytes kept = Fetch(read);
        // 0x10000 is 65536 bytes, too much for the token. The import has to fail without touching
        // the stored certificate, which is why the copy is read before the attempt and compared
        // after it.
        const Bytes huge(0x10000);
        EXPECT_RESULT(SKF(ImportCertificate)(cnt, signing, huge.data(), Size32(huge)), SAR_FAIL);
        EXPECT_EQ(Fetch(read), kept);

        ULONG type = 0;
        EXPECT_OK(SKF(GetContainerType)(cnt, &type));
        EXPECT_EQ(type, containerType);
    }

    // Imports a wrapped copy of secret and checks that the resulting handle encrypts under that
    // key. The caller must have wrapped it for the exchange key now in cnt.
    void ExpectImports(ByteSpan wrapped) {
        HANDLE sessionKey = nullptr;
        EXPECT_OK(SKF(ImportSessionKey)(cnt, SGD_SMS4_ECB, wrapped.data(), Size32(wrapped), &sessionKey));
        ExpectSm4Key(sessionKey, secret);
    }
};

INSTANTIATE_TEST_SUITE_P(, SkfEnrolment, kCardVersions);

TEST_P(SkfEnrolment, Sm2) {
    const ReferenceKey signing = GenerateSm2();
    const ECCPUBLICKEYBLOB signingBlob = EccBlob(signing);
    EXPECT_EQ(PublicKey(TRUE), Join({BytesOf(signingBlob)}));
    Certify(signing, TRUE, SKF_CONTAINER_ECC);
    ULONG len = 0;
    // Only the signing pair exists so far, so a mere size query for the exchange key already
    // reports that there is none. The import below changes that.
    EXPECT_RESULT(SKF(ExportPublicKey)(cnt, FALSE, nullptr, &len), SAR_KEYNOTFOUNTERR);

    const ReferenceKey exchange = ReferenceKey::Sm2();
    // The new exchange key is sealed to the signing key generated on the token, so the import can
    // succeed only in the container that holds that signing key.
    Bytes envelope = Sm2Envelope(exchange, signing, SGD_SM1_ECB);
    // This copy is taken before the call, since the blob goes in through a non-const pointer and a
    // change to it would otherwise pass unseen.
    const Bytes given = envelope;
    ASSERT_OK(SKF(ImportECCKeyPair)(cnt, As<ENVELOPEDKEYBLOB>(envelope)));
    EXPECT_EQ(envelope, given) << "the envelope is only read, and may lie in read-only memory";
    // The flag is 2, neither TRUE nor FALSE, and the exchange key is expected: the signing key is
    // chosen by TRUE itself, not by just any nonzero value.
    EXPECT_EQ(PublicKey(2), Join({BytesOf(EccBlob(exchange))}));
    Certify(exchange, FALSE, SKF_CONTAINER_ECC);

    // The signer's blob puts Z into digest. ECCSignData signs the 32 bytes as they are, so the
    // check against the whole message below succeeds only because Z is already in them.
    Hash(SGD_SM3, message, &signingBlob);
    ECCSIGNATUREBLOB signature{};
    EXPECT_OK(SKF(ECCSignData)(cnt, digest.data(), Size32(digest), &signature));
    EXPECT_TRUE(signing.VerifiesMessage(KV_HASH_SM3, message, RawSignature(signature)));
    ExpectSm2Decrypts(exchange);
    ExpectSm2Decrypts(signing, TRUE);
    ExpectImports(CipherBlob(exchange.Encrypt(secret)));

    const ReferenceKey bank = ReferenceKey::Sm2();
    const ECCPUBLICKEYBLOB bankBlob = EccBlob(bank);
    // ECCVerify takes a finished digest and adds nothing to it, so the bank's key can sign this
    // one although its Z belongs to the token's signing key. The wrong public key must then fail,
    // with whatever code.
    signature = SignatureBlob(bank.SignDigest(KV_HASH_SM3, digest));
    EXPECT_OK(SKF(ECCVerify)(dev, &bankBlob, digest.data(), Size32(digest), &signature));
    EXPECT_NE(SKF(ECCVerify)(dev, &signingBlob, digest.data(), Size32(digest), &signature), SAR_OK);

    // An SM2 ciphertext body is as long as its plaintext, so a 16-byte session key needs the
    // header and 16 bytes more.
    Bytes wrapped(kCipherHeaderSize + 16);
    HANDLE sessionKey = nullptr;
    ASSERT_OK(SKF(ECCExportSessionKey)(cnt, SGD_SMS4_ECB, &bankBlob, As<ECCCIPHERBLOB>(wrapped), &sessionKey));
    // Taking the blob apart and building it again must give the same bytes. That pins the length
    // field and the padding as well as the numbers, which decryption alone would not.
    EXPECT_EQ(CipherBlob(RawCipher(wrapped)), wrapped);
    ExpectSm4Key(sessionKey, bank.Decrypt(RawCipher(wrapped)).value());
}

TEST_P(SkfEnrolment, Rsa) {
    const ReferenceKey signing = GenerateRsa(2048);
    EXPECT_EQ(PublicKey(TRUE), Join({BytesOf(RsaBlob(signing))}));
    Certify(signing, TRUE, SKF_CONTAINER_RSA);

    const ReferenceKey exchange = ReferenceKey::Rsa(1024);
    // The 1024-bit exchange pair is sealed to the 2048-bit signing key, so the two lengths can't
    // be mixed up without the import or a later check failing.
    ASSERT_OK(ImportRsa(SGD_SMS4_ECB, exchange.Envelope(signing, SLOT_ENVELOPE_SM4)));
    const RSAPUBLICKEYBLOB exchangeBlob = RsaBlob(exchange);
    EXPECT_EQ(PublicKey(FALSE), Join({BytesOf(exchangeBlob)}));
    Certify(exchange, FALSE, SKF_CONTAINER_RSA);

    // RSASignData pads the caller's bytes but adds no hash identifier. For an ordinary SHA-256
    // signature the caller has to put the prefix before the 32-byte hash, and the reference then
    // verifies it from the message.
    const Bytes info = Join({kSha256Prefix, ReferenceDigest(KV_HASH_SHA256, message)});
    EXPECT_TRUE(signing.VerifiesMessage(KV_HASH_SHA256, message, SignRsa(info)));
    ExpectRsaDecrypts(exchange);
    ExpectImports(exchange.Encrypt(secret));

    Bytes signature = exchange.SignMessage(KV_HASH_SHA256, message);
    EXPECT_OK(SKF(RSAVerify)(dev, &exchangeBlob, info.data(), Size32(info), signature.data(), Size32(signature)));
    // One flipped bit in the last byte is enough to spoil the signature while its length stays
    // valid, so the failure comes from the check of the contents.
    signature.back() ^= 1;
    EXPECT_NE(SKF(RSAVerify)(dev, &exchangeBlob, info.data(), Size32(info), signature.data(), Size32(signature)),
              SAR_OK);

    // 128 bytes is the modulus of the 1024-bit exchange key, and an RSA ciphertext is as long as
    // the modulus.
    Bytes wrapped(128);
    ULONG len = Size32(wrapped);
    HANDLE sessionKey = nullptr;
    ASSERT_OK(SKF(RSAExportSessionKey)(cnt, SGD_SMS4_ECB, &exchangeBlob, wrapped.data(), &len, &sessionKey));
    ExpectSm4Key(sessionKey, exchange.Decrypt(wrapped).value());
}

TEST_F(SkfKeyPair, RsaSignsTheCallersBytesWhateverTheyLookLike) {
    PlugAndLogIn();
    const ReferenceKey signing = GenerateRsa(1024);
    const RSAPUBLICKEYBLOB blob = RsaBlob(signing);
    // The first item is a well-formed SHA-1 structure; others have a hash too short or too long,
    // no hash after the prefix, or no structure at all. The last is the longest that fits: PKCS#1
    // v1.5 padding takes at least 11 of the 128 bytes, which leaves 117.
    for (const Bytes& data : {Join({kSha1Prefix, RandomBytes(20)}), Join({kSha1Prefix, RandomBytes(17)}),
                              Join({kSha1Prefix, RandomBytes(21)}), kSha256Prefix, RandomBytes(36), RandomBytes(117)}) {
        SCOPED_TRACE(data.size());
        const Bytes signature = SignRsa(data);
        // KV_HASH_RAW makes the reference compare the signed bytes with data directly, so a prefix
        // added or removed on the way would show. RSAVerify must then agree about the same bytes.
        EXPECT_TRUE(signing.VerifiesDigest(KV_HASH_RAW, data, signature));
        EXPECT_OK(SKF(RSAVerify)(dev, &blob, data.data(), Size32(data), signature.data(), Size32(signature)));
    }
    Bytes signature(128);
    ULONG len = Size32(signature);
    for (const u32 refused : {0U, 32U, 118U, 513U}) {
        EXPECT_RESULT(SKF(RSASignData)(cnt, Bytes(513).data(), refused, signature.data(), &len), SAR_INVALIDPARAMERR);
    }
}

// GM/T 0016: the signature holds the data that the caller gives, and nothing else. libcrypto signs the cases.
TEST_F(SkfKeyPair, RsaVerifyChecksTheCallersBytesExactly) {
    Plug();
    const ReferenceKey signer = ReferenceKey::Rsa(1024);
    const RSAPUBLICKEYBLOB blob = RsaBlob(signer);
    digest = RandomBytes(32);
    const Bytes info = ReferenceDigestInfo(KV_HASH_SHA256, digest);
    // data is a reference to info or digest, which both outlive the table. The signatures are
    // temporaries and are therefore held by value.
    const struct {
        const Bytes& data;
        Bytes signature;
        bool valid;
    } cases[] = {
        {info, signer.SignDigest(KV_HASH_SHA256, digest), true},
        {digest, signer.SignDigest(KV_HASH_RAW, digest), true},
        {info, signer.SignDigest(KV_HASH_RAW, digest), false},
        {digest, signer.SignDigest(KV_HASH_SHA256, digest), false},
        {digest, signer.SignDigest(KV_HASH_SHA3_256, digest), false},
        {digest, signer.SignDigest(KV_HASH_RAW, ReferenceDigestInfo(KV_HASH_SM3, digest)), false},
    };
    for (const auto& c : cases) {
        // The distance from the start of the table is the case's index, so a failure names its
        // row, counted from 0.
        SCOPED_TRACE(&c - cases);
        const ULONG result =
            SKF(RSAVerify)(dev, &blob, c.data.data(), Size32(c.data), c.signature.data(), Size32(c.signature));
        // Only acceptance or refusal is compared, as the rows that must fail need not share one
        // code. The actual code is printed in hex on a mismatch.
        EXPECT_EQ(result == SAR_OK, c.valid) << std::hex << result;
    }
}

// The reference adds Z itself when it verifies a message. A hash begun without a signer must
// therefore get Z when it is signed, and one begun with the signer's blob must not get it a second
// time.
TEST_P(SkfSigning, ZEntersAnSm2SignatureExactlyOnce) {
    PlugAndLogIn();
    const ReferenceKey signing = GenerateSm2();
    const ECCPUBLICKEYBLOB blob = EccBlob(signing);
    EXPECT_TRUE(signing.VerifiesMessage(KV_HASH_SM3, message, SignSm2(Hash(SGD_SM3, message))));
    EXPECT_TRUE(signing.VerifiesMessage(KV_HASH_SM3, message, SignSm2(Hash(SGD_SM3, message, &blob))));
    EXPECT_TRUE(signing.VerifiesMessage(KV_HASH_SM3, {}, SignSm2(Hash(SGD_SM3, {}, &blob))));
    const HANDLE hash = Hash(SGD_SM3, message, &blob, "alice@bank");
    EXPECT_TRUE(signing.VerifiesMessage(KV_HASH_SM3, message, SignSm2(hash), "alice@bank"));
    // The same finished hash is signed again, so signing does not use it up. Here the check is
    // against digest, which already holds Z for this id, so no id is passed.
    EXPECT_TRUE(signing.VerifiesDigest(KV_HASH_SM3, digest, SignSm2(hash)));

    HANDLE unfinished = nullptr;
    ECCSIGNATUREBLOB signature{};
    // A zero id length selects the default id even with a non-null pointer. No data has been
    // digested and the hash is not finished, which is what the next line needs.
    EXPECT_OK(SKF(DigestInit)(dev, SGD_SM3, &blob, message.data(), 0, &unfinished));
    EXPECT_RESULT(SKF(ECCSignHash)(cnt, TRUE, unfinished, &signature), SAR_FAIL);
    // dev now means a newly plugged token, while cnt still belongs to the one before. Hash works
    // on dev, so the hash and the container in the next call come from different tokens.
    Plug();
    EXPECT_RESULT(SKF(ECCSignHash)(cnt, TRUE, Hash(SGD_SM3, message), &signature), SAR_INVALIDPARAMERR);
    // A container handle is a live handle of the wrong kind, and must be told apart from a hash.
    EXPECT_RESULT(SKF(ECCSignHash)(cnt, TRUE, cnt, &signature), SAR_INVALIDHANDLEERR);
}

// Z begins with the id's length in bits, in 16 bits: GM/T 0003.2. The curve's numbers are those of GM/T 0003.5.
Bytes ZOf(const ReferenceKey& signer, ByteSpan id) {
    const KvKeyRecord point = signer.PublicRecord();
    const Bytes curve =
        Hex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC"
            "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93"
            "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7"
            "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0");
    const u32 bits = Size32(id) * 8;
    // The length goes in high byte first. An id of 16 bytes has 128 bits and gives 00 80; one of
    // 8191 bytes has 65528 bits and gives FF F8. With 8192 bytes the count is 65536, which no
    // longer fits, and the two bytes would come out as zero.
    const Bytes length = {static_cast<u8>(bits >> 8), static_cast<u8>(bits)};
    return ReferenceDigest(KV_HASH_SM3, Join({length, id, curve, {point.sm2.x, 32}, {point.sm2.y, 32}}));
}

TEST_P(SkfSigning, AnIdWhoseLengthInBitsFitsSixteenBitsEntersZ) {
    PlugAndLogIn();
    const ReferenceKey signing = GenerateSm2();
    const ECCPUBLICKEYBLOB blob = EccBlob(signing);
    for (const size_t idLen : {size_t{16}, size_t{8191}}) {
        SCOPED_TRACE(idLen);
        const std::string id(idLen, 'i');
        const HANDLE hash = Hash(SGD_SM3, message, &blob, id);
        // The message's digest is SM3 over the 32 bytes of Z followed by the message. Comparing it
        // here separates a wrong Z from a wrong signature.
        EXPECT_EQ(digest, ReferenceDigest(KV_HASH_SM3, Join({ZOf(signing, TextBytes(id)), message})));
        const Bytes signature = SignSm2(hash);
        EXPECT_TRUE(signing.VerifiesDigest(KV_HASH_SM3, digest, signature));
        // libcrypto itself takes ids only below 8191 bytes.
        if (idLen < 8191) {
            EXPECT_TRUE(signing.VerifiesMessage(KV_HASH_SM3, message, signature, id));
        }
    }
    HANDLE hash = nullptr;
    const std::string tooLong(8192, 'i');
    EXPECT_NE(SKF(DigestInit)(dev, SGD_SM3, &blob, TextBytes(tooLong).data(), 8192, &hash), SAR_OK);
}

// Signing the same order with different keys shows which of them makes the token ask its user.
// QuestionCount runs on through the whole test, so the steps can't be reordered or added to
// without changing the expected totals.
TEST_P(SkfSigning, ATransactionIsShownByAKeyThatMayShow) {
    const Bytes order = BytesOfText(Transaction());
    PlugAndLogIn();
    ReferenceKey signing = GenerateSm2();
    EXPECT_TRUE(signing.VerifiesMessage(KV_HASH_SM3, order, SignSm2(Hash(SGD_SM3, order))));
    EXPECT_EQ(card().QuestionCount(), 0U);

    // The container's name is what sets this key apart from the first one. cnt is overwritten, so
    // GenerateSm2 and the signatures that follow use the new container.
    EXPECT_OK(SKF(CreateContainer)(app, "@3 payments", &cnt));
    signing = GenerateSm2();
    // The hash is made once and signed three times, with the button on approve, refuse and
    // timeout. Refusal and timeout have separate codes, and neither spoils the handle for the next
    // attempt.
    const HANDLE hash = Hash(SGD_SM3, order);
    EXPECT_TRUE(signing.VerifiesMessage(KV_HASH_SM3, order, SignSm2(hash)));
    EXPECT_EQ(card().Screen(), kTransactionScreen);
    ECCSIGNATUREBLOB signature{};
    card().SetButton(sim::Button::Refuse);
    EXPECT_RESULT(SKF(ECCSignHash)(cnt, TRUE, hash, &signature), SAR_FAIL);
    card().SetButton(sim::Button::Timeout);
    EXPECT_RESULT(SKF(ECCSignHash)(cnt, TRUE, hash, &signature), SAR_TIMEOUTERR);

    card().SetButton(sim::Button::Approve);
    EXPECT_OK(SKF(CreateContainer)(app, "rsa", &cnt));
    signing = GenerateRsa(1024);
    const HANDLE sha256 = Hash(SGD_SHA256, order);
    EXPECT_RESULT(SKF(ECCSignHash)(cnt, TRUE, sha256, &signature), SAR_INVALIDPARAMERR);
    const auto sign = [&](u8* out, ULONG* len) { return SKF(RSASignHash)(cnt, TRUE, sha256, out, len); };
    EXPECT_TRUE(signing.VerifiesMessage(KV_HASH_SHA256, order, Fetch(sign)));
    // Three questions came from the SM2 key, for the approved, refused and timed-out signatures,
    // and one from the RSA signature. The SM2 call on the RSA container is turned down without a
    // question.
    EXPECT_EQ(card().QuestionCount(), 4U);
}

TEST_F(SkfKeyPair, TheKeysOwnRefusalToSignIsReported) {
    PlugAndLogIn();
    GenerateSm2();
    // The hash is finished before the filter is set, so only the signing calls below meet the
    // changed answer.
    const HANDLE hash = Hash(SGD_SM3, message);
    card().FilterAnswers([](sim::ByteView command, sim::Bytes& answer) {
        // command[1] is the instruction byte of the command. The whole answer is replaced by the
        // status 69 82, in ISO 7816 the one for an unsatisfied security condition, and the library
        // has to pass that on as its own code and not as a general failure.
        if (command[1] == 0x38) answer = {0x69, 0x82};
    });
    ECCSIGNATUREBLOB signature{};
    EXPECT_RESULT(SKF(ECCSignData)(cnt, digest.data(), 32, &signature), SAR_EXT_SECURITY_STATE);
    EXPECT_RESULT(SKF(ECCSignHash)(cnt, TRUE, hash, &signature), SAR_EXT_SECURITY_STATE);
}

// The key itself stays logged in until it is pulled, for every program. Through these functions only a process that
// presented the PIN, and has not cleared it since, reaches a private key.
TEST_F(SkfKeyPair, PrivateKeysNeedThePinOfThisProcess) {
    PlugAndLogIn();
    const ReferenceKey exchange = ProvisionSm2();
    // Both container handles are kept, as cnt moves on to the RSA container and the uses below
    // need the two side by side.
    const HCONTAINER sm2 = cnt;
    EXPECT_OK(SKF(CreateContainer)(app, "rsa", &cnt));
    const ReferenceKey rsa = GenerateRsa(1024);
    const HCONTAINER rsaCnt = cnt;
    const HANDLE sm3 = Hash(SGD_SM3, message);
    // This second Hash call replaces digest, so ECCSignData below signs the SHA-256 value. That
    // does no harm, since it needs just 32 bytes.
    const HANDLE sha256 = Hash(SGD_SHA256, message);
    const Bytes rsaBlock = rsa.Encrypt(message);
    Bytes sm2Blob = CipherBlob(exchange.Encrypt(message));
    const Bytes id = BytesOfText("alice");
    const ECCPUBLICKEYBLOB peer = EccBlob(ReferenceKey::Sm2());
    HANDLE agreement = nullptr;
    ECCPUBLICKEYBLOB temporary{};
    // The agreement is begun while the PIN is in force. GenerateKeyWithECC can then be tried after
    // the PIN is cleared, on a handle that was properly obtained.
    ASSERT_OK(SKF(GenerateAgreementDataWithECC)(sm2, SGD_SMS4_ECB, &temporary, id.data(), Size32(id), &agreement));

    const auto uses = [&] {
        ECCSIGNATUREBLOB signature{};
        Bytes out(256);
        // A call may overwrite the length it is given, so the four with variable output have one
        // each. 256 bytes is ample for the 128-byte RSA results and the short plaintext.
        std::array<ULONG, 4> room{256, 256, 256, 256};
        HANDLE made = nullptr;
        // A braced list is evaluated from left to right, so the index in a failure message is the
        // position of the call here, counted from 0.
        return std::vector<ULONG>{
            SKF(ECCSignHash)(sm2, TRUE, sm3, &signature),
            SKF(ECCSignData)(sm2, digest.data(), 32, &signature),
            SKF(RSASignHash)(rsaCnt, TRUE, sha256, out.data(), &room[0]),
            SKF(RSASignData)(rsaCnt, message.data(), Size32(message), out.data(), &room[1]),
            SKF(ECCDecrypt)(sm2, FALSE, As<ECCCIPHERBLOB>(sm2Blob), out.data(), &room[2]),
            SKF(RSADecrypt)(rsaCnt, TRUE, rsaBlock.data(), Size32(rsaBlock), out.data(), &room[3]),
            SKF(GenerateKeyWithECC)(agreement, &peer, &peer, id.data(), Size32(id), &made),
            SKF(GenerateAgreementDataWithECC)(sm2, SGD_SMS4_ECB, &temporary, id.data(), Size32(id), &made),
            SKF(GenerateAgreementDataAndKeyWithECC)(sm2, SGD_SMS4_ECB, &peer, &peer, &temporary, id.data(), Size32(id),
                                                    id.data(), Size32(id), &made),
        };
    };
    // The first run is the control: with the PIN presented, the same calls with the same arguments
    // succeed. The refusals below can then come only from the cleared state.
    const std::vector<ULONG> allowed = uses();
    for (size_t use = 0; use < allowed.size(); ++use) EXPECT_OK(allowed[use]) << "use " << use;

    EXPECT_OK(SKF(ClearSecureState)(app));
    // The token still counts the user as logged in, so the refusals that follow are the library's
    // own and not the token's.
    EXPECT_TRUE(card().Verified(sim::Pin::User));
    const std::vector<ULONG> refused = uses();
    for (size_t use = 0; use < refused.size(); ++use) EXPECT_RESULT(refused[use], SAR_FAIL) << "use " << use;
    EXPECT_OK(SKF(VerifyPIN)(app, USER_TYPE, kPin, &tries));
    ECCSIGNATUREBLOB signature{};
    // Presenting the PIN again is enough: the container and hash handles from before the clearing
    // still work.
    EXPECT_OK(SKF(ECCSignHash)(sm2, TRUE, sm3, &signature));
}

#ifdef _WIN32
// Another process on the same machine, which has never presented the PIN.
struct SkfOtherProcess : testing::Test, InstalledDll {};

// The DISABLED_ prefix keeps GoogleTest from running this by itself. It is started by name from
// AnotherProcessGetsNothingFromThisOnesPin and depends on what that test leaves on the token: the
// container "first" with an exchange key, and a user logged in.
TEST_F(SkfOtherProcess, DISABLED_CannotUseThePrivateKeys) {
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    HCONTAINER cnt = nullptr;
    ASSERT_OK(SKF(ConnectDev)("KVTOKEN00000001", &dev));
    ASSERT_OK(SKF(OpenApplication)(dev, kDefaultApplication, &app));
    ASSERT_OK(SKF(OpenContainer)(app, "first", &cnt));
    ECCPUBLICKEYBLOB exchange{};
    ULONG len = sizeof(exchange);
    ASSERT_OK(SKF(ExportPublicKey)(cnt, FALSE, reinterpret_cast<BYTE*>(&exchange), &len));
    const Bytes message = BytesOfText("Pay 100 to the bearer");
    Bytes cipher(kCipherHeaderSize + message.size());
    // Exporting the public key, encrypting with it and hashing need no PIN. These steps therefore
    // use ASSERT_OK: they must work, so that the calls below fail for lack of the PIN and not for
    // lack of proper input.
    ASSERT_OK(SKF(ExtECCEncrypt)(dev, &exchange, message.data(), Size32(message), As<ECCCIPHERBLOB>(cipher)));
    HANDLE hash = nullptr;
    ASSERT_OK(SKF(DigestInit)(dev, SGD_SM3, nullptr, nullptr, 0, &hash));
    Bytes digest(32);
    len = Size32(digest);
    ASSERT_OK(SKF(Digest)(hash, message.data(), Size32(message), digest.data(), &len));

    ECCSIGNATUREBLOB signature{};
    Bytes plain(64);
    len = Size32(plain);
    HANDLE agreement = nullptr;
    EXPECT_RESULT(SKF(ECCSignHash)(cnt, TRUE, hash, &signature), SAR_FAIL);
    EXPECT_RESULT(SKF(ECCSignData)(cnt, digest.data(), 32, &signature), SAR_FAIL);
    EXPECT_RESULT(SKF(ECCDecrypt)(cnt, FALSE, As<ECCCIPHERBLOB>(cipher), plain.data(), &len), SAR_FAIL);
    // The first 8 bytes of the digest serve as an id, and the exported blob as the place for the
    // temporary key. Nothing reads that blob afterwards.
    EXPECT_RESULT(SKF(GenerateAgreementDataWithECC)(cnt, SGD_SMS4_ECB, &exchange, digest.data(), 8, &agreement),
                  SAR_FAIL);
}

TEST_F(SkfKeyPair, AnotherProcessGetsNothingFromThisOnesPin) {
    PlugAndLogIn();
    ProvisionSm2();
    // ProvisionSm2 must come before the child starts, because the child exports the exchange key.
    // The parent stays logged in while it runs, which is the very condition under test.
    EXPECT_TRUE(ChildProcess("SkfOtherProcess.DISABLED_CannotUseThePrivateKeys").Passed());
    EXPECT_TRUE(card().Verified(sim::Pin::User));
    ECCSIGNATUREBLOB signature{};
    // The child's refused attempts must not cost this process its login either.
    EXPECT_OK(SKF(ECCSignHash)(cnt, TRUE, Hash(SGD_SM3, message), &signature));
}
#endif

TEST_F(SkfKeyPair, EnvelopesOpenInEitherCiphertextOrder) {
    for (const sim::Sm2Order order : {sim::Sm2Order::C1C3C2, sim::Sm2Order::C1C2C3}) {
        // Each order gets a token of its own, so neither the signing key nor the container carries
        // over from the round before.
        PlugAndLogIn({.sm2Order = order});
        const ReferenceKey signing = GenerateSm2();
        for (const u32 sgdId : {SGD_SMS4_ECB, 0U}) {
            SCOPED_TRACE(testing::Message() << "order " << static_cast<int>(order) << ", cipher " << sgdId);
            // The signing key stays the same for both envelopes while the exchange key is new. The
            // second import thus has to replace the first pair, or the decryption would fail.
            const ReferenceKey exchange = ReferenceKey::Sm2();
            Bytes envelope = Sm2Envelope(exchange, signing, sgdId);
            EXPECT_OK(SKF(ImportECCKeyPair)(cnt, As<ENVELOPEDKEYBLOB>(envelope)));
            ExpectSm2Decrypts(exchange);
        }
    }
}

#ifndef _WIN32  // the first needs the library's insides, and the second an RSA key that is slow to make under emulation
TEST_F(SkfKeyPair, AMultiApplicationTokenGetsTheCallersOwnEnvelope) {
    PlugAndLogIn();
    PoseAsMultiApplicationToken();
    unsigned decryptions = 0;
    // Counts the commands whose instruction byte is 0x34. Provisioning must send none of them, and
    // the decryption after it must send some, which proves that the counter does see them.
    card().OnTrace([&](const sim::Exchange& exchange) { decryptions += exchange.command[1] == 0x34; });
    const ReferenceKey sm2 = ProvisionSm2();
    EXPECT_EQ(decryptions, 0U);
    ExpectSm2Decrypts(sm2);
    EXPECT_NE(decryptions, 0U);
    // The callback holds a reference to the local counter, so it is removed before the test ends,
    // and the RSA part below runs without it.
    card().OnTrace(nullptr);

    EXPECT_OK(SKF(CreateContainer)(app, "rsa", &cnt));
    const ReferenceKey rsa = ReferenceKey::Rsa(1024);
    const ReferenceEnvelope sealed = rsa.Envelope(GenerateRsa(1024), SLOT_ENVELOPE_3DES);
    // The same envelope is tried under two cipher modes. The unsupported one must be refused
    // without disturbing the container, so that the import with ECB still succeeds.
    EXPECT_RESULT(ImportRsa(SGD_EXT_3DES_3KEY | SGD_OFB, sealed), SAR_NOTSUPPORTYETERR);
    EXPECT_OK(ImportRsa(SGD_EXT_3DES_3KEY | SGD_ECB, sealed));
    ExpectRsaDecrypts(rsa);
}

TEST_F(SkfKeyPair, ALargeRsaPairIsImportedAgainAndAgain) {
    PlugAndLogIn();
    const ReferenceKey exchange = ReferenceKey::Rsa(2048);
    const ReferenceEnvelope sealed = exchange.Envelope(GenerateRsa(1024), SLOT_ENVELOPE_3DES);
    // Sixteen imports go into one container, so a new pair has to take the place of the old
    // without using up the token's room. ASSERT stops at the first failure, and the decryption
    // checks the pair that is left.
    for (int round = 0; round < 16; ++round) ASSERT_OK(ImportRsa(SGD_EXT_3DES_3KEY | SGD_ECB, sealed));
    ExpectRsaDecrypts(exchange);
    EXPECT_RESULT(ImportRsa(SGD_SMS4_ECB, sealed), SAR_INVALIDPARAMERR);  // the key inside has another length
}
#endif

TEST_F(SkfKeyPair, LengthsThatABlobCannotHoldAreRefusedBeforeAnythingIsSent) {
    PlugAndLogIn();
    const ReferenceKey exchange = ProvisionSm2();
    // Builds a fresh valid envelope and lets the caller damage it, so a case has just the fault it
    // names. It is sealed to the exchange key itself, which does not matter here because the
    // refusal must come before the envelope is opened.
    const auto importSpoiled = [&](u32 sgdId, auto spoil) {
        Bytes envelope = Sm2Envelope(exchange, exchange, sgdId);
        spoil(*As<ENVELOPEDKEYBLOB>(envelope));
        return SKF(ImportECCKeyPair)(cnt, As<ENVELOPEDKEYBLOB>(envelope));
    };
    Bytes wrapped = CipherBlob(exchange.Encrypt(secret));
    Bytes endless = wrapped;
    // The length is chosen to overflow: 0xFFFFFFF0 plus 16 is already 0 in 32 bits, so a check
    // that adds the header size first would see a small total.
    As<ECCCIPHERBLOB>(endless)->CipherLen = 0xFFFFFFF0;
    ECCPUBLICKEYBLOB wideEcc = EccBlob(exchange);
    wideEcc.BitLen = 512;
    const RSAPUBLICKEYBLOB wideRsa{.BitLen = 4096};
    const ECCPRIVATEKEYBLOB privateKey{.BitLen = 256};
    const ECCPUBLICKEYBLOB pub = EccBlob(exchange);
    const ECCSIGNATUREBLOB signature{};
    Bytes out(512);
    const Bytes huge = RandomBytes(4096);  // more than the longest RSA private key that an envelope holds
    // The room claimed for output is the largest there is, so a call can't be refused because its
    // buffer is too small.
    ULONG len = 0xFFFFFFFF;
    HANDLE made = nullptr;

    // The count is taken after the set-up and right before the table. Comparing it after the table
    // proves that the library refused the cases on its own, without asking the token.
    const size_t sent = key(0).commandCount();
    const ULONG results[] = {
        SKF(ImportECCKeyPair)(cnt, nullptr),
        importSpoiled(SGD_SMS4_ECB, [](auto& e) { e.ulBits = 520; }),
        importSpoiled(SGD_SMS4_ECB, [](auto& e) { e.ulBits = 128; }),
        importSpoiled(SGD_SMS4_ECB, [](auto& e) { e.PubKey.BitLen = 264; }),
        importSpoiled(SGD_SMS4_ECB, [](auto& e) { e.ECCCipherBlob.CipherLen = 33; }),
        importSpoiled(0, [](auto& e) { e.ECCCipherBlob.CipherLen = 161; }),
        SKF(ImportRSAKeyPair)(cnt, SGD_SMS4_ECB, out.data(), 192, out.data(), 16),
        SKF(ImportRSAKeyPair)(cnt, SGD_SMS4_ECB, out.data(), 128, huge.data(), 1424),
        SKF(ImportRSAKeyPair)(cnt, SGD_SMS4_ECB, out.data(), 128, huge.data(), 4096),
        SKF(ImportSessionKey)(cnt, SGD_SMS4_ECB, wrapped.data(), Size32(wrapped) - 1, &made),
        SKF(ImportSessionKey)(cnt, SGD_SMS4_ECB, Bytes(100).data(), 100, &made),
        SKF(ECCDecrypt)(cnt, FALSE, As<ECCCIPHERBLOB>(endless), out.data(), &len),
        SKF(ExtECCDecrypt)(dev, &privateKey, As<ECCCIPHERBLOB>(endless), out.data(), &len),
        SKF(ECCVerify)(dev, &wideEcc, out.data(), 32, &signature),
        SKF(ECCExportSessionKey)(cnt, SGD_SMS4_ECB, &wideEcc, As<ECCCIPHERBLOB>(out), &made),
        SKF(RSAVerify)(dev, &wideRsa, out.data(), 20, out.data(), 512),
        SKF(RSAExportSessionKey)(cnt, SGD_SMS4_ECB, &wideRsa, out.data(), &len, &made),
        SKF(GenRSAKeyPair)(cnt, 4096, As<RSAPUBLICKEYBLOB>(out)),
        SKF(GenerateAgreementDataWithECC)(cnt, SGD_SMS4_ECB, &wideEcc, out.data(), 33, &made),
    };
    // The index is worked out from the element's address, so results has to be walked by
    // reference; a copy would have no position in the array.
    for (const ULONG& result : results) EXPECT_RESULT(result, SAR_INVALIDPARAMERR) << "case " << &result - results;
    EXPECT_EQ(key(0).commandCount(), sent);

    // A ciphertext may be longer than the key or the library take, but not longer than the blob that holds it.
    DEVINFO info{};
    ASSERT_OK(SKF(GetDevInfo)(dev, &info));
    // One length is just past what the device reports, the other is 65537, one past 65536. Both
    // the size query with a null buffer and the real call must be refused.
    for (const u32 cipherLen : {u32{info.MaxECCBufferSize} + 1, 0x10001U}) {
        SCOPED_TRACE(cipherLen);
        // As many bytes as CipherLen claims really follow the blob, so the refusal rests on the
        // stated length and not on a read past the end.
        Bytes overlong = Join({CipherBlob(exchange.Encrypt(secret)), Bytes(cipherLen)});
        As<ECCCIPHERBLOB>(overlong)->CipherLen = cipherLen;
        Bytes plain(cipherLen);
        // The calls may change len, so it is set again for each length.
        len = cipherLen;
        EXPECT_RESULT(SKF(ECCDecrypt)(cnt, FALSE, As<ECCCIPHERBLOB>(overlong), nullptr, &len), SAR_INVALIDPARAMERR);
        EXPECT_RESULT(SKF(ECCDecrypt)(cnt, FALSE, As<ECCCIPHERBLOB>(overlong), plain.data(), &len),
                      SAR_INVALIDPARAMERR);
    }
    Bytes overlong = Join({CipherBlob(exchange.Encrypt(secret)), Bytes(0x10001)});
    As<ECCCIPHERBLOB>(overlong)->CipherLen = 0x10001;
    len = 0x10001;
    Bytes plain(len);
    EXPECT_RESULT(SKF(ExtECCDecrypt)(dev, &privateKey, As<ECCCIPHERBLOB>(overlong), nullptr, &len),
                  SAR_INVALIDPARAMERR);
    EXPECT_RESULT(SKF(ExtECCEncrypt)(dev, &pub, plain.data(), 0x10001, As<ECCCIPHERBLOB>(overlong)),
                  SAR_INVALIDPARAMERR);

    // This container holds SM2 keys, so an RSA operation is refused for the kind of key, with
    // another code than for a bad length.
    EXPECT_RESULT(SKF(RSADecrypt)(cnt, FALSE, out.data(), 128, out.data(), &len), SAR_KEYINFOTYPEERR);
    // The wrapping is valid this time, but the key inside has 48 bytes where SM4 takes 16. The
    // fault shows only once the blob has been opened, so this case stands outside the table above.
    wrapped = CipherBlob(exchange.Encrypt(RandomBytes(48)));
    EXPECT_RESULT(SKF(ImportSessionKey)(cnt, SGD_SMS4_ECB, wrapped.data(), Size32(wrapped), &made),
                  SAR_INVALIDPARAMERR);
}

// Runs both sides of the agreement on two tokens in one process. The order is fixed by the data:
// the sponsor's temporary key goes to the responder, whose own temporary key then lets the sponsor
// finish.
TEST_F(SkfKeyPair, TwoKeysAgreeOnASessionKey) {
    const Bytes sponsorId = BytesOfText("alice");
    const Bytes responderId = BytesOfText("bob@bank");
    PlugAndLogIn({.cosVersion = 0x0202});
    const ECCPUBLICKEYBLOB sponsor = EccBlob(ProvisionSm2());
    ECCPUBLICKEYBLOB sponsorTemp{};
    HANDLE agreement = nullptr;
    ASSERT_OK(SKF(GenerateAgreementDataWithECC)(cnt, SGD_SMS4_ECB, &sponsorTemp, sponsorId.data(), Size32(sponsorId),
                                                &agreement));

    // cnt now belongs to the second token. The sponsor's side goes on through the agreement handle
    // alone, which must keep working for the first token.
    PlugAndLogIn();
    const ECCPUBLICKEYBLOB responder = EccBlob(ProvisionSm2());
    ECCPUBLICKEYBLOB responderTemp{};
    HANDLE respondersKey = nullptr;
    HANDLE sponsorsKey = nullptr;
    ASSERT_OK(SKF(GenerateAgreementDataAndKeyWithECC)(cnt, SGD_SMS4_ECB, &sponsor, &sponsorTemp, &responderTemp,
                                                      responderId.data(), Size32(responderId), sponsorId.data(),
                                                      Size32(sponsorId), &respondersKey));
    ASSERT_OK(SKF(GenerateKeyWithECC)(agreement, &responder, &responderTemp, responderId.data(), Size32(responderId),
                                      &sponsorsKey));
    // Closing the agreement before the keys are used shows that the session key does not depend on
    // it. Both handles are then compared with one value, so the two sides must have reached the
    // same key.
    EXPECT_OK(SKF(CloseHandle)(agreement));
    ExpectSm4Key(sponsorsKey, card().AgreedKey());
    ExpectSm4Key(respondersKey, card().AgreedKey());
}

// GM/T 0016 puts each 32-byte SM2 number at the end of a 64-byte field. With anything in the bytes before it, or with
// another length, a blob holds no SM2 key, point or signature.
TEST_F(SkfKeyPair, Sm2BlobsHoldNothingBeforeTheirNumbers) {
    PlugAndLogIn();
    const ReferenceKey exchange = ProvisionSm2();
    const ReferenceKey pair = ReferenceKey::Sm2();
    digest = RandomBytes(32);
    const ECCPUBLICKEYBLOB pub = EccBlob(pair);
    const ECCSIGNATUREBLOB good = SignatureBlob(pair.SignDigest(KV_HASH_SM3, digest));
    // The private blob is put together by hand: the length 256, then the 32-byte number in its
    // 64-byte field.
    const auto priv = BlobOf<ECCPRIVATEKEYBLOB>({BytesOf(u32{256}), Field(pair.PrivateBytes(), 64)});
    // Both verify calls accept the undamaged blobs first. A refusal below is then due to the one
    // byte or length that was changed.
    ASSERT_OK(SKF(ECCVerify)(dev, &pub, digest.data(), 32, &good));
    ASSERT_OK(SKF(ExtECCVerify)(dev, &pub, digest.data(), 32, &good));

    ECCPUBLICKEYBLOB wideX = pub;
    // Index 31 is the last byte before the number and index 0 the first of the field. Using both
    // ends catches a check that looks at only part of the 32 bytes. A bit length of 248 would mean
    // a 31-byte number.
    wideX.XCoordinate[31] = 1;
    ECCPUBLICKEYBLOB wideY = pub;
    wideY.YCoordinate[0] = 0x80;
    ECCPUBLICKEYBLOB shorter = pub;
    shorter.BitLen = 248;
    ECCSIGNATUREBLOB wideR = good;
    wideR.r[31] = 1;
    ECCSIGNATUREBLOB wideS = good;
    wideS.s[0] = 1;
    ECCPRIVATEKEYBLOB widePriv = priv;
    widePriv.PrivateKey[31] = 1;
    Bytes cipher = CipherBlob(pair.Encrypt(message));
    Bytes wideC1 = cipher;
    As<ECCCIPHERBLOB>(wideC1)->XCoordinate[0] = 1;
    // ECCDecrypt uses the token's own key, so this ciphertext is made for the exchange pair. The
    // one above is for the external pair, whose private blob is passed to ExtECCDecrypt.
    Bytes forExchange = CipherBlob(exchange.Encrypt(message));
    As<ECCCIPHERBLOB>(forExchange)->YCoordinate[31] = 1;
    Bytes out(kCipherHeaderSize + message.size());
    ULONG len = Size32(out);
    ECCSIGNATUREBLOB signature{};
    HANDLE made = nullptr;

    const ULONG results[] = {
        SKF(ECCVerify)(dev, &wideX, digest.data(), 32, &good),
        SKF(ECCVerify)(dev, &wideY, digest.data(), 32, &good),
        SKF(ECCVerify)(dev, &shorter, digest.data(), 32, &good),
        SKF(ECCVerify)(dev, &pub, digest.data(), 32, &wideR),
        SKF(ECCVerify)(dev, &pub, digest.data(), 32, &wideS),
        SKF(ExtECCVerify)(dev, &wideX, digest.data(), 32, &good),
        SKF(ExtECCVerify)(dev, &wideY, digest.data(), 32, &good),
        SKF(ExtECCVerify)(dev, &pub, digest.data(), 32, &wideR),
        SKF(ExtECCVerify)(dev, &pub, digest.data(), 32, &wideS),
        SKF(ExtECCEncrypt)(dev, &wideY, message.data(), Size32(message), As<ECCCIPHERBLOB>(out)),
        SKF(ExtECCSign)(dev, &widePriv, digest.data(), 32, &signature),
        SKF(ExtECCDecrypt)(dev, &widePriv, As<ECCCIPHERBLOB>(cipher), out.data(), &len),
        SKF(ExtECCDecrypt)(dev, &priv, As<ECCCIPHERBLOB>(wideC1), out.data(), &len),
        SKF(ECCDecrypt)(cnt, FALSE, As<ECCCIPHERBLOB>(forExchange), out.data(), &len),
        SKF(DigestInit)(dev, SGD_SM3, &wideX, digest.data(), 16, &made),
        SKF(ECCExportSessionKey)(cnt, SGD_SMS4_ECB, &wideY, As<ECCCIPHERBLOB>(out), &made),
    };
    for (const ULONG& result : results) EXPECT_RESULT(result, SAR_INVALIDPARAMERR) << "case " << &result - results;
}

TEST_P(SkfSigning, ExternalRsaKeysWorkWithLibcrypto) {
    Plug();
    RSAPRIVATEKEYBLOB pair{};
    ASSERT_OK(SKF(GenExtRSAKey)(dev, 1024, &pair));
    // The private blob begins with the same fields as the public one, so its first bytes are the
    // public key. The next check turns them into a reference key and back, which shows that the
    // modulus and exponent sit where a public blob has them.
    const auto blob = BlobOf<RSAPUBLICKEYBLOB>({BytesOf(pair).first(sizeof(RSAPUBLICKEYBLOB))});
    EXPECT_EQ(Join({BytesOf(blob)}), Join({BytesOf(RsaBlob(KeyOf(blob)))}));

    // The operation is bare RSA, so the test builds the padded block itself. The message has 21
    // bytes, so the filling is 128 - 3 - 21 = 104 bytes, and 2 + 104 + 1 + 21 makes the full 128.
    const Bytes block = Join({Hex("00 01"), Bytes(128 - 3 - message.size(), 0xFF), Hex("00"), message});
    const auto sign = [&](u8* out, ULONG* len) {
        return SKF(ExtRSAPriKeyOperation)(dev, &pair, block.data(), 128, out, len);
    };
    const Bytes signature = Fetch(sign);
    EXPECT_TRUE(KeyOf(blob).VerifiesDigest(KV_HASH_RAW, message, signature));
    const auto recover = [&](u8* out, ULONG* len) {
        return SKF(ExtRSAPubKeyOperation)(dev, &blob, signature.data(), 128, out, len);
    };
    // The public operation gives back the whole block with its padding and leading zero byte, not
    // just the message.
    EXPECT_EQ(Fetch(recover), block);
}

TEST_P(SkfSigning, ExternalSm2KeysWorkWithLibcrypto) {
    Plug();
    const ReferenceKey pair = ReferenceKey::Sm2();
    const ECCPUBLICKEYBLOB pub = EccBlob(pair);
    const auto priv = BlobOf<ECCPRIVATEKEYBLOB>({BytesOf(u32{256}), Field(pair.PrivateBytes(), 64)});

    // The body of the ciphertext has the length of the message, so the header plus that length is
    // exactly enough.
    Bytes cipher(kCipherHeaderSize + message.size());
    EXPECT_OK(SKF(ExtECCEncrypt)(dev, &pub, message.data(), Size32(message), As<ECCCIPHERBLOB>(cipher)));
    EXPECT_EQ(pair.Decrypt(RawCipher(cipher)), message);
    cipher = CipherBlob(pair.Encrypt(message));
    const auto decrypt = [&](u8* out, ULONG* len) {
        return SKF(ExtECCDecrypt)(dev, &priv, As<ECCCIPHERBLOB>(cipher), out, len);
    };
    EXPECT_EQ(Fetch(decrypt), message);

    digest = RandomBytes(32);
    ECCSIGNATUREBLOB signature{};
    // An SM2 digest has 32 bytes. One byte less here, and one more in the verification below,
    // count as bad parameters and not as a failed signature.
    EXPECT_RESULT(SKF(ExtECCSign)(dev, &priv, digest.data(), 31, &signature), SAR_INVALIDPARAMERR);
    EXPECT_OK(SKF(ExtECCSign)(dev, &priv, digest.data(), 32, &signature));
    EXPECT_TRUE(pair.VerifiesDigest(KV_HASH_SM3, digest, RawSignature(signature)));
    signature = SignatureBlob(pair.SignDigest(KV_HASH_SM3, digest));
    EXPECT_OK(SKF(ExtECCVerify)(dev, &pub, digest.data(), 32, &signature));
    EXPECT_RESULT(SKF(ExtECCVerify)(dev, &pub, digest.data(), 33, &signature), SAR_INVALIDPARAMERR);
    // With a single bit of the digest changed, the input is still well formed, so the result must
    // be the code for a failed verification.
    digest[0] ^= 1;
    EXPECT_RESULT(SKF(ExtECCVerify)(dev, &pub, digest.data(), 32, &signature), SAR_EXT_VERIFY_FAILED);
}

}  // namespace
