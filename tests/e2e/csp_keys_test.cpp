// The provider's keys, ciphers and signatures through CryptoAPI, against the system's software provider and libcrypto.
#include <gtest/gtest.h>

#include "common/byte_cursor.h"
#include "tests/e2e/crypto_api.h"
#include "tests/e2e/installation.h"
#include "tests/support/bytes.h"
#include "tests/support/reference_crypto.h"
#include "tests/support/slot_caller.h"
#include "tests/support/transaction.h"

namespace {

// The 51 characters fill no whole number of 8-byte or 16-byte blocks, so a block cipher has to pad
// this message.
const ByteSpan kMessage = TextBytes("Pay the bearer one thousand, two hundred and fifty.");

// Members are built in the order of their declaration, and that order matters: the installation
// first, then the card that is plugged into it, then the provider that opens a container on that
// card. They go in reverse, so both contexts close while the installation still stands. The
// constructor's body logs in last, when all four exist.
class Keys : public testing::TestWithParam<u16> {
protected:
    Keys() { ours.LogIn(); }

    // Hands back CryptoAPI's own result, so that the caller can match the last error against the
    // code it expects. The handle of the new key is dropped, which suits the imports here that
    // ought to be refused.
    [[nodiscard]] BOOL TryImport(ByteSpan blob, HCRYPTKEY wrapKey = 0) const {
        HCRYPTKEY key = 0;
        return CryptImportKey(ours, blob.data(), Size32(blob), wrapKey, 0, &key);
    }

    Installation pc;
    sim::Card& card = pc.AddKey({.cosVersion = GetParam(), .userPin = kUserPin}).card();
    // Makes the container "keys" on the card. Tests below open that container again by its name,
    // with other flags, and so share its pairs with this context.
    const Provider ours{"keys", CRYPT_NEWKEYSET};
    const Provider theirs = Provider::Software();
};
INSTANTIATE_TEST_SUITE_P(Cos, Keys, testing::Values(0x0202, 0x0205));

// The software provider's, made once since that is slow.
const Bytes& TheirPrivateBlob() {
    // The first call fills this and later calls return the same bytes. Only the blob outlives the
    // lambda; its provider closes there, so a test has to import the blob into a provider of its
    // own.
    static const Bytes blob = [] {
        const Provider software = Provider::Software();
        // The upper 16 bits of the flags give the length and the lower ones the options: 1024 <<
        // 16 with CRYPT_EXPORTABLE is 0x04000001. Without the option the private half could not be
        // exported.
        return Export(software.Generate(AT_KEYEXCHANGE, 1024 << 16 | CRYPT_EXPORTABLE), PRIVATEKEYBLOB);
    }();
    return blob;
}

// The blob holds each coordinate with its least significant byte first, in the front 32 bytes of a
// wider field, while the reference key takes them the other way round. Hence both are cut to 32
// bytes and reversed.
ReferenceKey Sm2KeyOf(ByteSpan blob) {
    const auto fields = ByteReader(blob).Read<CspSm2PublicBlob>();
    return ReferenceKey::Sm2Public(Reversed({fields.x, 32}), Reversed({fields.y, 32}));
}

// Lays out a PUBLICKEYBLOB by hand: 4 bytes of header, the algorithm, the length in bits, then two
// coordinates of 32 bytes, each filled up with 32 zeros. That makes 4 + 8 + 128 = 140 bytes. The
// coordinates go in as they come, so the caller must already have them in the blob's byte order.
Bytes Sm2Blob(ALG_ID alg, ByteSpan x, ByteSpan y) {
    return Join({Hex("0602 0000"), Words({alg, 256}), x, Bytes(32), y, Bytes(32)});
}

// Turns each 32-byte number of an SM2 signature round but leaves the two in their places;
// reversing all 64 bytes at once would also swap them. Doing it twice gives the input back, so one
// function serves both directions.
Bytes HalvesReversed(ByteSpan signature) {
    return Join({Reversed(signature.first(32)), Reversed(signature.subspan(32))});
}

// Each side checks what the other signed, with only a public blob passed between them. Our pair
// has 2048 bits and theirs 1024, so two signature lengths are covered as well.
TEST_P(Keys, RsaSignaturesVerifyBothWaysWithEachHash) {
    const HCRYPTKEY ourPair = ours.Generate(AT_SIGNATURE, 2048 << 16);
    const HCRYPTKEY ourPublic = theirs.Import(Export(ourPair, PUBLICKEYBLOB));
    const HCRYPTKEY theirPublic = ours.Import(Export(theirs.Import(TheirPrivateBlob()), PUBLICKEYBLOB));
    const auto hash = [](const Provider& provider, ALG_ID alg, ByteSpan data) {
        if (alg != CALG_SSL3_SHAMD5) return provider.Hash(alg, data);
        // CALG_SSL3_SHAMD5 does not hash data; its value is set from outside. CryptSetHashParam
        // gets no length and reads the 36 bytes of an MD5 and a SHA-1 value from the start of the
        // data, so the data must be at least that long. The message less its first character still
        // has 50.
        const HCRYPTHASH empty = provider.Hash(alg, {});
        EXPECT_DONE(CryptSetHashParam(empty, HP_HASHVAL, data.data(), 0));
        return empty;
    };
    for (const int id : {CALG_MD5, CALG_SHA1, CALG_SHA_256, CALG_SHA_384, CALG_SHA_512, CALG_SSL3_SHAMD5}) {
        SCOPED_TRACE(id);
        const auto alg = static_cast<ALG_ID>(id);
        const Bytes byUs = Sign(hash(ours, alg, kMessage));
        EXPECT_DONE(Verify(hash(theirs, alg, kMessage), byUs, ourPublic));
        // The blob that was imported holds an exchange pair, so the signature has to name
        // AT_KEYEXCHANGE.
        const Bytes byThem = Sign(hash(theirs, alg, kMessage), AT_KEYEXCHANGE);
        EXPECT_DONE(Verify(hash(ours, alg, kMessage), byThem, theirPublic));
        // The same signature over data that lacks the first byte must fail, or the successes above
        // would prove nothing about the data.
        EXPECT_FALSE(Verify(hash(ours, alg, kMessage.subspan(1)), byThem, theirPublic));
    }
    const HCRYPTHASH finished = ours.Hash(CALG_SHA1, kMessage);
    EXPECT_DONE(Verify(finished, Sign(finished), ourPair));
    // Signing and verifying have closed the hash. It can still be verified against, as the line
    // above shows, but it takes no more data.
    EXPECT_ERROR(CryptHashData(finished, kMessage.data(), 1, 0), NTE_BAD_HASH_STATE);
    // A signature by this pair has 256 bytes. One of 513 is answered as a bad argument, not as a
    // signature that does not match.
    EXPECT_ERROR(Verify(finished, Bytes(513), ourPair), ERROR_INVALID_PARAMETER);
}

// libcrypto signs one digest in its SHA-256 DigestInfo, in that of SHA3-256, and bare. Only the first verifies, and
// only the last with CRYPT_NOHASHOID; the system's software provider judges alongside, though Wine's also takes the
// bare digest without the flag.
TEST_P(Keys, RsaSignatureVerifiesOnlyInTheFormThatTheCallerNames) {
    const ReferenceKey signer = ReferenceKey::Rsa(1024);
    const KvKeyRecord record = signer.PublicRecord();
    // The public key goes in as a handmade blob: the header, the RSAPUBKEY with its magic, 1024
    // bits and the exponent 65537, then the modulus reversed, since CryptoAPI wants the least
    // significant byte first. Both providers thus get the same key, whose private half neither of
    // them holds.
    const Bytes blob = Join(
        {Hex("0602 0000"), Words({CALG_RSA_SIGN, 0x31415352, 1024, 65537}), Reversed({record.rsa.n, record.keyLen})});
    const Bytes digest = ReferenceDigest(KV_HASH_SHA256, kMessage);
    // The two flags are the verdicts expected without CRYPT_NOHASHOID and with it. The SHA3-256
    // form has the right digest under the wrong algorithm name, so it must fail both ways.
    const struct {
        Bytes signature;
        bool withOid;
        bool withoutOid;
    } cases[] = {
        {Reversed(signer.SignDigest(KV_HASH_SHA256, digest)), true, false},
        {Reversed(signer.SignDigest(KV_HASH_SHA3_256, digest)), false, false},
        {Reversed(signer.SignDigest(KV_HASH_RAW, digest)), false, true},
    };
    for (const Provider* provider : {&ours, &theirs}) {
        const HCRYPTKEY key = provider->Import(blob);
        for (const auto& c : cases) {
            for (const DWORD flags : {DWORD{0}, DWORD{CRYPT_NOHASHOID}}) {
                SCOPED_TRACE(testing::Message()
                             << (provider == &ours ? "ours " : "theirs ") << (&c - cases) << ' ' << flags);
                const HCRYPTHASH hash = provider->Hash(CALG_SHA_256, kMessage);
                const BOOL verified =
                    CryptVerifySignatureW(hash, c.signature.data(), Size32(c.signature), key, nullptr, flags);
                // Of the twelve combinations of provider, form and flag this leaves out one, the
                // bare digest judged by the system's provider without the flag, where either
                // answer is accepted.
                const bool lenient = provider == &theirs && flags == 0 && c.withoutOid;
                if (!lenient) {
                    EXPECT_EQ(verified != FALSE, flags == 0 ? c.withOid : c.withoutOid);
                }
            }
        }
    }
}

TEST_P(Keys, RsaCarriesMessagesAndSessionKeysBothWays) {
    const HCRYPTKEY ourPair = ours.Generate(AT_KEYEXCHANGE);
    const HCRYPTKEY theirPair = theirs.Import(TheirPrivateBlob());
    const HCRYPTKEY ourPublic = theirs.Import(Export(ourPair, PUBLICKEYBLOB));
    const HCRYPTKEY theirPublic = ours.Import(Export(theirPair, PUBLICKEYBLOB));
    // A public key that went into our provider must come out byte for byte as it went in.
    EXPECT_EQ(Export(theirPublic, PUBLICKEYBLOB), Export(theirPair, PUBLICKEYBLOB));
    const Bytes message(kMessage.begin(), kMessage.end());
    EXPECT_EQ(Decrypt(ourPair, Encrypt(ourPublic, message)), message);
    // The handle of a whole pair encrypts too, with its public half.
    EXPECT_EQ(Decrypt(ourPair, Encrypt(ourPair, message)), message);
    EXPECT_EQ(Decrypt(theirPair, Encrypt(theirPublic, message)), message);

    // A session key is wrapped for the other side's public key, opened there with the pair, and
    // then compared as plain text. The comparison needs both copies to be exportable.
    const HCRYPTKEY ourKey = ours.Generate(CALG_AES_256, CRYPT_EXPORTABLE);
    const HCRYPTKEY received = theirs.Import(Export(ourKey, SIMPLEBLOB, theirPublic), theirPair);
    EXPECT_EQ(Export(received, PLAINTEXTKEYBLOB), Export(ourKey, PLAINTEXTKEYBLOB));
    const HCRYPTKEY theirKey = theirs.Generate(CALG_3DES, CRYPT_EXPORTABLE);
    const HCRYPTKEY unwrapped = ours.Import(Export(theirKey, SIMPLEBLOB, ourPublic), ourPair);
    EXPECT_EQ(Export(unwrapped, PLAINTEXTKEYBLOB), Export(theirKey, PLAINTEXTKEYBLOB));

    // These are size queries with no buffer, and they must be refused all the same: a key made
    // without CRYPT_EXPORTABLE leaves neither plain nor wrapped, and a private key does not leave
    // at all. A pair cannot travel in a SIMPLEBLOB, which is for session keys, so that one is the
    // wrong kind of key and not a wrong state.
    DWORD length = 0;
    const HCRYPTKEY kept = ours.Generate(CALG_AES_128);
    EXPECT_ERROR(CryptExportKey(kept, 0, PLAINTEXTKEYBLOB, 0, nullptr, &length), NTE_BAD_KEY_STATE);
    EXPECT_ERROR(CryptExportKey(kept, theirPublic, SIMPLEBLOB, 0, nullptr, &length), NTE_BAD_KEY_STATE);
    EXPECT_ERROR(CryptExportKey(ourPair, 0, PRIVATEKEYBLOB, 0, nullptr, &length), NTE_BAD_KEY_STATE);
    EXPECT_ERROR(CryptExportKey(ourPair, theirPublic, SIMPLEBLOB, 0, nullptr, &length), NTE_BAD_KEY);
}

TEST_P(Keys, AnImportedPairSignsAsItDidInSoftwareAndNoCutBlobIsTaken) {
    const HCRYPTKEY theirPair = theirs.Import(TheirPrivateBlob());
    const HCRYPTKEY pair = ours.Import(TheirPrivateBlob());
    const Bytes wrapped = Export(ours.Generate(CALG_DES, CRYPT_EXPORTABLE), SIMPLEBLOB, pair);
    for (const Bytes& blob :
         {TheirPrivateBlob(), Export(pair, PUBLICKEYBLOB), wrapped, PlaintextBlob(CALG_DES, Bytes(8))}) {
        // The cuts fall one byte short of the 8-byte BLOBHEADER, one byte short of the 4-byte word
        // that follows it, and one byte short of the whole.
        for (const size_t length : {size_t{7}, size_t{11}, blob.size() - 1}) {
            // Only the wrapped blob is given the pair to open it with, so that its cut length is
            // what stands in the way and not a key left out.
            EXPECT_ERROR(TryImport(ByteSpan(blob).first(length), blob == wrapped ? pair : 0), NTE_BAD_DATA) << length;
        }
    }
    // The length field reads 0x20000005. Times eight, that wraps in 32 bits to 40, which is just
    // the number of bits in the five bytes that follow, so a check made on the product would let
    // it through.
    EXPECT_ERROR(TryImport(Hex("0802 0000 01680000 05000020 0102030405")), NTE_BAD_DATA);
    // This blob has a fitting length, but its version is 3 instead of 2.
    EXPECT_ERROR(TryImport(Hex("0803 0000 01680000 05000000 0102030405")), NTE_BAD_VER);

    HCRYPTKEY onToken = 0;
    // Importing the private blob put the pair into the container, where it is found again by its
    // use. The refused imports in between must not have disturbed it.
    EXPECT_DONE(CryptGetUserKey(ours, AT_KEYEXCHANGE, &onToken));
    EXPECT_EQ(Export(onToken, PUBLICKEYBLOB), Export(theirPair, PUBLICKEYBLOB));
    // PKCS #1 signatures have no random part, so the same key and hash give the same bytes in both
    // providers.
    EXPECT_EQ(Sign(ours.Hash(CALG_SHA1, kMessage), AT_KEYEXCHANGE),
              Sign(theirs.Hash(CALG_SHA1, kMessage), AT_KEYEXCHANGE));
    EXPECT_ERROR(CryptGetUserKey(ours, AT_SIGNATURE, &onToken), NTE_NO_KEY);
}

TEST_P(Keys, EnvelopesFromAnEnrolmentProgramBecomeTheExchangePair) {
    // The blobs below carry the address of an envelope and not the envelope itself. The bytes
    // behind it must therefore stay alive until the import returns, which is why they are held in
    // named variables.
    const auto address = [](const Bytes& bytes) { return reinterpret_cast<uintptr_t>(bytes.data()); };
    // Writes the long form of a DER length, 0x82 and two bytes, whatever the size: 300 bytes give
    // 82 01 2C. It serves values of up to 65535 bytes.
    const auto der = [](u8 tag, const Bytes& value) {
        return Join({Bytes{tag, 0x82, static_cast<u8>(value.size() >> 8), static_cast<u8>(value.size())}, value});
    };
    const ReferenceKey sm2 = ReferenceKey::Sm2();
    // The envelope is sealed to the public half of a signature pair that was just made on the key;
    // the import finds the private half by itself, as no key handle is passed to it.
    const ReferenceKey sm2Opener = Sm2KeyOf(Export(ours.Generate(KV_CALG_SM2_SIGN), PUBLICKEYBLOB));
    const Bytes sealed = sm2Opener.Encrypt(sm2.PrivateBytes());
    const HCRYPTKEY sm2Pair = ours.Import(
        Join({Hex("0702 0000"), Words({KV_CALG_SM2_KEYX, KV_CALG_SM2_KEYX, Size32(sealed) * 8, address(sealed)})}));
    // Data encrypted to the reference key opens with the imported pair, so the private key arrived
    // whole.
    EXPECT_EQ(Decrypt(sm2Pair, sm2.Encrypt(Hex("C0FFEE"))), Hex("C0FFEE"));

    // Neither address can be read. The blob claims 1024 bits, so the second one, with 128 bytes
    // added, also runs past the end of a 32-bit address space. Both must end in an error code and
    // not in a fault.
    for (const u32 nowhere : {0x10U, 0xFFFFFFF0U}) {
        EXPECT_ERROR(TryImport(Join({Hex("0702 0000"), Words({KV_CALG_SM2_KEYX, KV_CALG_SM2_KEYX, 1024, nowhere})})),
                     KV_E_BAD_DATA);
    }

    // An exchange pair that is there opens the envelope of its successor.
    const Bytes opener = Export(ours.Generate(AT_KEYEXCHANGE), PUBLICKEYBLOB);
    const ReferenceKey rsa = ReferenceKey::Rsa(1024);
    // The first 20 bytes of the blob are the header and the RSAPUBKEY; the rest is the modulus,
    // reversed for the reference key. The new private key is thus sealed to the pair that is on
    // the token now.
    const ReferenceEnvelope envelope =
        rsa.Envelope(ReferenceKey::RsaPublic(Reversed(ByteSpan(opener).subspan(20))), SLOT_ENVELOPE_3DES);
    const Bytes contents =
        der(0x30, Join({Hex("020101 3000 3000"), der(4, envelope.wrappedKey), der(4, envelope.encryptedKey)}));
    const auto blob = [&](u32 length) {
        return Join({Hex("0702 0100"), Words({CALG_RSA_KEYX, CALG_RSA_KEYX, 1024, length * 8, address(contents)})});
    };
    // With one byte fewer than the outer DER length calls for, the envelope is refused, and the
    // old pair must survive that, because the next line needs it to open the whole one.
    EXPECT_ERROR(TryImport(blob(Size32(contents) - 1)), KV_E_BAD_DATA);
    const HCRYPTKEY rsaPair = ours.Import(blob(Size32(contents)));
    EXPECT_EQ(AsWord(KeyParam(rsaPair, KP_KEYLEN)), 1024U);
    EXPECT_EQ(Decrypt(rsaPair, Reversed(rsa.Encrypt(Hex("C0FFEE")))), Hex("C0FFEE"));
}

TEST_P(Keys, CiphersAgreeWholeAndInPieces) {
    const std::pair<ALG_ID, size_t> ciphers[] = {{CALG_DES, 8},      {CALG_3DES_112, 16}, {CALG_3DES, 24},
                                                 {CALG_AES_128, 16}, {CALG_AES_192, 24},  {CALG_AES_256, 32},
                                                 {CALG_RC4, 16}};
    const Bytes plain = RandomBytes(1500);
    const ByteSpan data(plain);
    for (const auto& [alg, keyLen] : ciphers) {
        for (const u32 mode : {u32{CRYPT_MODE_CBC}, u32{CRYPT_MODE_ECB}}) {
            SCOPED_TRACE(testing::Message() << alg << " in mode " << mode);
            const Bytes blob = PlaintextBlob(alg, RandomBytes(keyLen));
            const Bytes iv = RandomBytes(16);
            // Two of our handles come from one blob. They hold the same key, yet each must keep
            // its own chaining state.
            const HCRYPTKEY key = ours.Import(blob), twin = ours.Import(blob), reference = theirs.Import(blob);
            for (const HCRYPTKEY each : {key, twin, reference}) {
                // Both settings are made for RC4 too, which chains no blocks; it must accept them
                // and still agree. KP_IV is passed without a length, so 16 bytes are given, enough
                // for the largest block here.
                EXPECT_DONE(CryptSetKeyParam(each, KP_MODE, BytesOf(mode).data(), 0));
                EXPECT_DONE(CryptSetKeyParam(each, KP_IV, iv.data(), 0));
            }
            const Bytes expected = Encrypt(reference, data);
            // Encrypting to the end also puts the handle back to its IV, so the pieces below can
            // start over on it.
            EXPECT_EQ(Encrypt(key, data), expected);
            EXPECT_EQ(Decrypt(key, expected), plain);

            // Two streams take turns on the token, and the first piece ends inside a block.
            const Bytes head = Encrypt(key, data.first(37), false);
            const Bytes back = Decrypt(twin, ByteSpan(expected).first(64), false);
            const Bytes middle = Encrypt(key, data.subspan(37, 1200), false);
            EXPECT_EQ(Join({back, Decrypt(twin, ByteSpan(expected).subspan(64))}), plain);
            EXPECT_EQ(Join({head, middle, Encrypt(key, data.subspan(1237))}), expected);
        }
    }
}

// DES takes 8 of MD5's 16 bytes and AES-128 takes 16 of SHA-256's 32. Triple DES needs 24 and
// AES-256 needs 32, more than SHA-1's 20, so there both sides must stretch the hash in the same
// way.
TEST_P(Keys, DerivedKeysAgree) {
    const std::pair<ALG_ID, ALG_ID> cases[] = {
        {CALG_DES, CALG_MD5}, {CALG_3DES, CALG_SHA1}, {CALG_AES_128, CALG_SHA_256}, {CALG_AES_256, CALG_SHA1}};
    for (const auto& [alg, hashAlg] : cases) {
        HCRYPTKEY our = 0, their = 0;
        EXPECT_DONE(CryptDeriveKey(ours, alg, ours.Hash(hashAlg, kMessage), 0, &our));
        EXPECT_DONE(CryptDeriveKey(theirs, alg, theirs.Hash(hashAlg, kMessage), 0, &their));
        // The keys are derived without the right to export, so they are compared by what they
        // encrypt.
        EXPECT_EQ(Encrypt(our, kMessage), Encrypt(their, kMessage)) << alg;
    }
}

TEST_P(Keys, SizeQueriesShortBuffersAndParametersLeaveTheStreamAlone) {
    const Bytes blob = PlaintextBlob(CALG_AES_128, RandomBytes(16));
    const HCRYPTKEY key = ours.Import(blob);
    const Bytes expected = Encrypt(theirs.Import(blob), kMessage);
    EXPECT_DONE(CryptSetKeyParam(key, KP_MODE_BITS, Words({8}).data(), 0));
    EXPECT_EQ(AsWord(KeyParam(key, KP_MODE_BITS)), 8U);
    EXPECT_EQ(AsWord(KeyParam(key, KP_KEYLEN)), 128U);

    const HCRYPTHASH hash = ours.Hash(CALG_SHA1, {});
    // The hash goes along with the cipher and takes in the plain text as it passes. From here on,
    // the chain and the hash both have a state that a refused call could spoil.
    const Bytes head = Encrypt(key, kMessage.first(16), false, hash);
    const Bytes tail(kMessage.begin() + 16, kMessage.end());
    Bytes buffer = tail;
    // The tail has 35 bytes, which padding takes to 48. Without a buffer that is a size query and
    // succeeds; with room for only 35 it is ERROR_MORE_DATA, and both report 48.
    for (BYTE* data : {static_cast<BYTE*>(nullptr), buffer.data()}) {
        DWORD length = Size32(tail);
        EXPECT_ERROR(CryptEncrypt(key, hash, TRUE, 0, data, &length, Size32(tail)), data ? ERROR_MORE_DATA : 0);
        EXPECT_EQ(length, 48U);
    }
    EXPECT_EQ(buffer, tail);
    // Had either call above moved the chain on or hashed the tail, this ciphertext or the hash
    // below it would differ.
    EXPECT_EQ(Join({head, Encrypt(key, tail, true, hash)}), expected);
    EXPECT_EQ(HashValue(hash), ReferenceDigest(KV_HASH_SHA1, kMessage));

    const HCRYPTHASH again = ours.Hash(CALG_SHA1, {});
    EXPECT_THROW(Decrypt(key, ByteSpan(expected).first(32), true, again), std::runtime_error);  // it has no padding
    // A piece that completes a block gives more than it has room for.
    Decrypt(key, ByteSpan(expected).first(5), false, again);
    buffer.assign(expected.begin() + 5, expected.end());
    // The 5 bytes given before and these 11 complete one block of 16, which does not fit in 11.
    // The call must consume nothing, because the same bytes are given again below with all that
    // follow.
    DWORD length = 11;
    EXPECT_ERROR(CryptDecrypt(key, again, FALSE, 0, buffer.data(), &length), ERROR_MORE_DATA);
    EXPECT_EQ(length, 16U);
    Decrypt(key, buffer, true, again);
    // This hash was also passed to the decryption that failed for want of padding, so the value
    // shows that nothing of that one was counted.
    EXPECT_EQ(HashValue(again), ReferenceDigest(KV_HASH_SHA1, kMessage));

    // The token has room for 15 session keys.
    for (int round = 0; round < 17; ++round) {
        // The temporary provider lives to the end of the expression, so its key works before the
        // context closes. Closing has to free the key's place on the token, or the rounds would
        // run out of room.
        EXPECT_EQ(Encrypt(Provider("keys", 0).Import(blob), kMessage), expected);
    }
}

TEST_P(Keys, LibcryptoAgreesOnTheSmAlgorithms) {
    const Provider sm2("keys", KV_CRYPT_SM2_VERIFYCONTEXT);
    EXPECT_EQ(HashValue(sm2.Hash(KV_CALG_SM3, kMessage)), ReferenceDigest(KV_HASH_SM3, kMessage));
    const Bytes exported = Export(sm2.Generate(AT_SIGNATURE), PUBLICKEYBLOB);
    // The SM2 context does no login of its own; this user knows the PIN in case it is asked for.
    const sim::User user(sim::KnowsPin(kUserPin));
    const std::string order = Transaction();
    // The first text is ordinary and the second a transaction, whose contents must have appeared
    // on the card's screen by the end of the loop.
    for (const ByteSpan data : {kMessage, TextBytes(order)}) {
        const Bytes signature = Sign(sm2.Hash(KV_CALG_SM3, data));
        EXPECT_TRUE(Sm2KeyOf(exported).VerifiesMessage(KV_HASH_SM3, data, HalvesReversed(signature)));
        EXPECT_DONE(Verify(sm2.Hash(KV_CALG_SM3, data), signature, sm2.Import(exported)));
    }
    EXPECT_EQ(card.Screen(), kTransactionScreen);

    const ReferenceKey other = ReferenceKey::Sm2();
    const KvSm2Blob point = other.PublicRecord().sm2;
    const HCRYPTKEY otherPublic = sm2.Import(Sm2Blob(KV_CALG_SM2_KEYX, point.x, point.y));
    // Using x for y as well gives a point that, but for a negligible chance, does not lie on the
    // curve, and such a key must not be taken.
    EXPECT_ERROR(TryImport(Sm2Blob(KV_CALG_SM2_KEYX, point.x, point.x)), NTE_BAD_DATA);
    EXPECT_DONE(
        Verify(sm2.Hash(KV_CALG_SM3, kMessage), HalvesReversed(other.SignMessage(KV_HASH_SM3, kMessage)), otherPublic));
    const Bytes secret = RandomBytes(16);
    EXPECT_EQ(other.Decrypt(Encrypt(otherPublic, secret)), secret);

    const HCRYPTKEY pair = sm2.Generate(AT_KEYEXCHANGE);
    EXPECT_EQ(Decrypt(pair, Encrypt(pair, secret)), secret);
    // Ciphertext from Encrypt opens with the reference key as it is, but inside a SIMPLEBLOB the
    // hash stands last. So the order is changed here on the way in, and changed back below on the
    // way out, after the 12 bytes of header and algorithm.
    const Bytes wrapped = Sm2HashLast(Sm2KeyOf(Export(pair, PUBLICKEYBLOB)).Encrypt(secret));
    const HCRYPTKEY sm4 = sm2.Import(Join({Hex("0102 0000"), Words({KV_CALG_SM4, KV_CALG_SM2_KEYX}), wrapped}), pair);
    // A new key starts in CBC with an IV of zeros, which is what the reference is given.
    EXPECT_EQ(Encrypt(sm4, kMessage), ReferenceEncrypt(KV_CIPHER_SM4, secret, Bytes(16), kMessage, true));
    const Bytes rewrapped = Export(sm4, SIMPLEBLOB, otherPublic);
    EXPECT_EQ(other.Decrypt(Sm2HashFirst(ByteSpan(rewrapped).subspan(12))), secret);
}

// A message that another handle left unfinished, or a part that failed, is no part of the next message.
TEST_P(Keys, EachSm2MessageStartsAfresh) {
    const Provider sm2("keys", KV_CRYPT_SM2_VERIFYCONTEXT);
    const sim::User user(sim::KnowsPin(kUserPin));
    const HCRYPTKEY pair = sm2.Generate(AT_KEYEXCHANGE);
    const Bytes secret = RandomBytes(10);
    // A whole message is 96 bytes longer than its text, so 10 bytes become 106. A message that
    // went on from an earlier one would miss that length.
    const auto expectWhole = [&](HCRYPTKEY key) {
        const Bytes ciphertext = Encrypt(key, secret);
        EXPECT_EQ(ciphertext.size(), secret.size() + 96);
        EXPECT_EQ(Decrypt(key, ciphertext), secret);
    };

    // The first piece of 64 bytes already comes with 64 bytes in front, and it is left without an
    // end on purpose.
    EXPECT_EQ(Encrypt(pair, RandomBytes(64), false).size(), 128U);
    Bytes odd = RandomBytes(10);
    DWORD length = Size32(odd);
    // The room is far more than 10 bytes can need, so the refusal is about the piece and not about
    // the buffer.
    odd.resize(200);
    EXPECT_FALSE(CryptEncrypt(pair, 0, FALSE, 0, odd.data(), &length, Size32(odd)));
    expectWhole(pair);

    EXPECT_EQ(Encrypt(pair, RandomBytes(64), false).size(), 128U);
    HCRYPTKEY other = 0;
    // A second handle to the same pair, while the first has a message open.
    ASSERT_TRUE(CryptGetUserKey(sm2, AT_KEYEXCHANGE, &other));
    expectWhole(other);
    EXPECT_DONE(CryptDestroyKey(other));
}

TEST_P(Keys, AStoredCertificateLeadsBackToItsKey) {
    const HCRYPTKEY pair = ours.Generate(AT_SIGNATURE);
    const Bytes blob = Export(pair, PUBLICKEYBLOB);
    const ReferenceKey key = ReferenceKey::RsaPublic(Reversed(ByteSpan(blob).subspan(20)));
    DWORD length = 0;
    // The provider accepts this certificate, yet neither the key nor the certificate store gives
    // it out afterwards as the key's own.
    EXPECT_DONE(CryptSetKeyParam(pair, KP_CERTIFICATE, key.Certificate({.subject = "Test CA"}).data(), 0));
    EXPECT_ERROR(CryptGetKeyParam(pair, KP_CERTIFICATE, nullptr, &length, 0), NTE_NOT_FOUND);
    EXPECT_ERROR(CryptGetProvParam(ours, PP_USER_CERTSTORE, nullptr, &length, 0), NTE_NO_KEY);

    const Bytes renewed = key.Certificate({.serial = 2});
    EXPECT_DONE(CryptSetKeyParam(pair, KP_CERTIFICATE, key.Certificate().data(), 0));
    EXPECT_DONE(CryptSetKeyParam(pair, KP_CERTIFICATE, renewed.data(), 0));
    // KP_CERTIFICATE is passed without a length, so its size can only come from the DER header,
    // here 0xFFF0 bytes after the first four. All of them are present. The refusal must leave the
    // renewed certificate in place.
    EXPECT_FALSE(CryptSetKeyParam(pair, KP_CERTIFICATE, Join({Hex("3082FFF0"), Bytes(0xFFF0)}).data(), 0));
    EXPECT_EQ(KeyParam(pair, KP_CERTIFICATE), renewed);

    const auto store = reinterpret_cast<HCERTSTORE>(AsWord(ours.Param(PP_USER_CERTSTORE)));
    const CERT_CONTEXT* cert = CertEnumCertificatesInStore(store, nullptr);
    ASSERT_TRUE(cert);
    EXPECT_EQ(Bytes(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded), renewed);
    HCRYPTPROV found = 0;
    DWORD keySpec = 0;
    BOOL mustRelease = FALSE;
    // Searches from the certificate alone: what the store attached to it must lead to the
    // container and to the right use of its pair.
    Require(CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &found, &keySpec, &mustRelease), "the key's search");
    HCRYPTHASH hash = 0;
    EXPECT_DONE(CryptCreateHash(found, CALG_SHA_256, 0, 0, &hash));
    EXPECT_DONE(CryptHashData(hash, kMessage.data(), Size32(kMessage), 0));
    EXPECT_TRUE(key.VerifiesMessage(KV_HASH_SHA256, kMessage, Reversed(Sign(hash, keySpec))));
    CryptReleaseContext(found, 0);
    CertFreeCertificateContext(cert);
    // With this flag, closing reports an error if a certificate of the store is still held, so the
    // one above must be freed first.
    EXPECT_DONE(CertCloseStore(store, CERT_CLOSE_STORE_CHECK_FLAG));
}

TEST_P(Keys, ACertificateThatDoesNotParseIsLeftOutOfTheStoreAndRefused) {
    // Well-formed DER, a SEQUENCE with the INTEGER 5 in it, but no certificate.
    const Bytes junk = Hex("3003 020105");
    const HCRYPTKEY exchangePair = ours.Generate(AT_KEYEXCHANGE);
    const HCRYPTKEY signaturePair = ours.Generate(AT_SIGNATURE);
    const Bytes blob = Export(signaturePair, PUBLICKEYBLOB);
    const Bytes certificate = ReferenceKey::RsaPublic(Reversed(ByteSpan(blob).subspan(20))).Certificate();
    EXPECT_DONE(CryptSetKeyParam(signaturePair, KP_CERTIFICATE, certificate.data(), 0));

    // Another program writes what it likes.
    const SlotCaller api(pc.Export<SlotGetFunctionListFn>("SlotGetFunctionList"));
    SlotCntHandle container = 0;
    ASSERT_EQ(api.SlotCntFind(api.Slots().at(0), "keys", &container), 0U);
    // Writes below the provider, which would refuse these bytes, as the end of this test shows.
    // The container then has junk at its exchange pair and a good certificate at its signature
    // pair, and the store must still give the good one.
    ASSERT_EQ(api.SlotCntWriteCert(container, AT_KEYEXCHANGE, junk.data(), Size32(junk)), 0U);
    const auto store = reinterpret_cast<HCERTSTORE>(AsWord(ours.Param(PP_USER_CERTSTORE)));
    const CERT_CONTEXT* found = CertEnumCertificatesInStore(store, nullptr);
    ASSERT_TRUE(found);
    EXPECT_EQ(Bytes(found->pbCertEncoded, found->pbCertEncoded + found->cbCertEncoded), certificate);
    CertFreeCertificateContext(found);
    CertCloseStore(store, CERT_CLOSE_STORE_FORCE_FLAG);

    EXPECT_ERROR(CryptSetKeyParam(exchangePair, KP_CERTIFICATE, junk.data(), 0), NTE_BAD_DATA);
}

}  // namespace
