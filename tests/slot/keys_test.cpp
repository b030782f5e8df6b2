// Key pairs and session keys, checked by libcrypto.
#include "tests/slot/slot_fixture.h"

namespace {

// Brings key pairs and session keys into a simulated key through the public functions and checks
// them against reference keys that compute on their own. A test logs in, gets a container handle,
// and then writes, generates or imports a pair; what one side encrypts the other has to open. A
// session key is named by a container and a key number together, and its value is checked by
// encrypting with it and comparing the ciphertext with the reference. The helpers wrap the calls
// that return data of varying length.
class Keys : public SlotTest {
protected:
    // Uses the exchange pair. SLOT_CRYPT_FINAL gives back the message alone, while SLOT_CRYPT_RAW
    // leaves the RSA padding in place.
    Bytes Decrypt(SlotCntHandle cnt, ByteSpan in, u32 algWord = SLOT_CRYPT_FINAL) {
        return Fetch(
            [&](u8* out, u32* len) { return SlotCntDec(cnt, kExchange, algWord, in.data(), Size32(in), out, len); });
    }
    Bytes Encrypt(SlotCntHandle cnt, ByteSpan in) {
        return Fetch([&](u8* out, u32* len) {
            return SlotCntEnc(cnt, kExchange, SLOT_CRYPT_FINAL, in.data(), Size32(in), out, len);
        });
    }
    // Compares the public half byte by byte, unused bytes of the record included. The private half
    // is not read; the library's own check that the two halves match stands in for it.
    bool Holds(SlotCntHandle cnt, u32 keySpec, const ReferenceKey& pair) {
        KvKeyRecord stored{};
        u32 match = 0;
        EXPECT_OK(SlotCntReadPubKey2(cnt, keySpec, &stored));
        EXPECT_OK(SlotCntCheckKeypairMatch(cnt, keySpec, &match));
        return match == 1 && std::ranges::equal(BytesOf(stored), BytesOf(pair.PublicRecord()));
    }
    // With SM4 in CBC mode, padded.
    Bytes EncryptWith(SlotSKeyHandle key, ByteSpan data) {
        const SlotSKeyOpParams params{KV_CIPHER_SM4, 1, SLOT_SKEY_MODE_CBC, 1, Size32(iv), {}};
        // Begins a new operation on each call, so nothing is carried over from an earlier
        // encryption with the same key.
        EXPECT_OK(SlotSKeyOperationInit(key.cnt, key.keyId, &params));
        const auto update = [&](u8* out, u32* len) {
            return SlotSKeyOperationUpdate(key.cnt, key.keyId, data.data(), Size32(data), out, len);
        };
        // Has to be finished before the final call, which delivers what is still held back
        // together with the padding. For 20 bytes of data the two parts come to 32.
        const Bytes head = Fetch(update, SLOT_E_BUFFER_TOO_SMALL);
        return Join({head, Fetch([&](u8* out, u32* n) { return SlotSKeyOperationFinal(key.cnt, key.keyId, out, n); })});
    }
    // Compares by effect: only the right key gives the reference ciphertext. Twenty bytes do not
    // fill two blocks, so the padding is tested along with the key.
    void ExpectKeyIs(SlotSKeyHandle key, ByteSpan value) {
        const Bytes data = RandomBytes(20);
        EXPECT_EQ(EncryptWith(key, data), ReferenceEncrypt(KV_CIPHER_SM4, value, iv, data, true));
    }

    // Has to stay all zero: the parameters above take only its size and leave their own last
    // member zero, while the reference encrypts with these bytes.
    const Bytes iv = Bytes(16);
};

// Repacks a full key record into the shorter one that the older calls take. It has room for RSA
// keys of up to 2048 bits.
SlotKeyRecord ShortRecord(const KvKeyRecord& key) {
    SlotKeyRecord record{key.keyType, key.keyLen, {}};
    // The SM2 part has the same form in both records and is taken over whole.
    if (key.keyType == KV_KEY_SM2) {
        record.sm2 = key.sm2;
        return record;
    }
    const KvRsaBlob& rsa = key.rsa;
    // The fields follow one another as in the short record, so their order and widths must not
    // change: 256 bytes for numbers as long as the modulus, 128 for those half as long. Longer
    // fields of the full record are cut to their first bytes.
    const Bytes fields = Join({BytesOf(rsa.eLen),
                               {rsa.e, 256},
                               {rsa.n, 256},
                               {rsa.d, 256},
                               {rsa.p, 128},
                               {rsa.q, 128},
                               {rsa.dP, 128},
                               {rsa.dQ, 128},
                               {rsa.qInv, 128}});
    std::ranges::copy(fields, MutableBytesOf(record.rsa).begin());
    return record;
}

TEST_F(Keys, PlainPairsAreWrittenAndWorkBothWays) {
    const SlotCntHandle cnt = PlugAndLogIn();
    for (const ReferenceKey& pair : {ReferenceKey::Rsa(1024), ReferenceKey::Sm2()}) {
        const SlotKeyRecord record = ShortRecord(pair.PrivateRecord());
        EXPECT_OK(SlotCntWritePubKey(cnt, kExchange, &record));
        EXPECT_OK(SlotCntWritePriKey(cnt, kExchange, &record));
        EXPECT_TRUE(Holds(cnt, kExchange, pair));
        const KvKeyRecord full = pair.PrivateRecord();
        // First the public half alone, then the whole pair over it, so both forms of the call are
        // used.
        for (const u32 publicOnly : {1U, 0U}) EXPECT_OK(SlotCntWriteAsymKey(cnt, kSignature, publicOnly, &full));
        EXPECT_TRUE(Holds(cnt, kSignature, pair));

        // With RSA the message has to fit into one padded block, and 50 bytes do in 128. SM2 has
        // no such limit, so a long message is taken.
        const Bytes message = RandomBytes(pair.IsRsa() ? 50 : 3000);
        EXPECT_EQ(Decrypt(cnt, pair.Encrypt(message)), message);
        EXPECT_EQ(pair.Decrypt(Encrypt(cnt, message)), message);
        if (!pair.IsRsa()) continue;
        // The raw result is the whole block of 128 bytes: 0, 2, random bytes, 0, and the message
        // at the end. Hence the 2 at index 1 and the comparison of the last 50 bytes.
        const Bytes padded = Decrypt(cnt, pair.Encrypt(message), SLOT_CRYPT_RAW);
        EXPECT_TRUE(padded.size() == 128 && padded[1] == 2 && std::ranges::equal(ByteSpan(padded).last(50), message));
    }
    u32 len = 0;
    EXPECT_RESULT(SlotCntDec(cnt, kExchange, 0x100, iv.data(), 16, nullptr, &len), SLOT_E_INVALID_PARAM);
}

// RFC 8017 7.2.1: the random padding has at least eight bytes, so a 1024-bit key carries at most 117. What is
// encrypted libcrypto opens, and the key too; what neither could open is not encrypted.
TEST_F(Keys, RsaEncryptsOnlyWhatItsPaddingCanHold) {
    const SlotCntHandle cnt = PlugAndLogIn();
    const ReferenceKey pair = ReferenceKey::Rsa(1024);
    const SlotKeyRecord record = ShortRecord(pair.PrivateRecord());
    ASSERT_OK(SlotCntWritePubKey(cnt, kExchange, &record));
    ASSERT_OK(SlotCntWritePriKey(cnt, kExchange, &record));
    // Three bytes of the block are fixed, so 117 leaves 128 - 3 - 117 = 8 random bytes, 118 leaves
    // seven and 125 none.
    for (const u32 length : {1U, 117U, 118U, 125U}) {
        SCOPED_TRACE(length);
        const Bytes message = RandomBytes(length);
        Bytes cipher(128);
        // Room for a whole block, so that a refusal is due to the length of the message and not to
        // the buffer.
        u32 len = Size32(cipher);
        const u32 result = SlotCntEnc(cnt, kExchange, SLOT_CRYPT_FINAL, message.data(), length, cipher.data(), &len);
        if (length > 117) {
            EXPECT_RESULT(result, KV_E_INVALID_PARAM);
            continue;
        }
        ASSERT_OK(result);
        EXPECT_EQ(pair.Decrypt(cipher), message);
        EXPECT_EQ(Decrypt(cnt, cipher), message);
    }
}

TEST_F(Keys, OnlySomeSizesAreGeneratedAndFitTheShortRecord) {
    const SlotCntHandle cnt = PlugAndLogIn();
    EXPECT_RESULT(SlotCntGenKey(cnt, kSignature, SLOT_KEYGEN_RSA, 3072, 0), SLOT_E_INVALID_PARAM);
    EXPECT_RESULT(SlotCntGenKey(cnt, kSignature, SLOT_KEYGEN_ECC, 384, 0), SLOT_E_INVALID_PARAM);
    // This size can be generated, but its modulus of 512 bytes does not fit the 256 of the short
    // record. Reading it that way is refused, and so is a temporary pair of this size.
    Generate(cnt, kSignature, 4096);
    SlotKeyRecord record{};
    EXPECT_RESULT(SlotCntReadPubKey(cnt, kSignature, &record), SLOT_E_INVALID_PARAM);
    EXPECT_RESULT(SlotGenTempAsymKey(kSlot, SLOT_KEYGEN_RSA, 4096, &record), SLOT_E_INVALID_PARAM);
}

TEST_F(Keys, Sm2CiphertextsAreOfferedInTheOtherOrderAfterACachedLogIn) {
    // Counts along with the keys: each pass plugs in one more, so the first works on slot 1 and
    // the second on slot 2.
    SlotId slot = 0;
    for (const sim::Sm2Order order : {sim::Sm2Order::C1C3C2, sim::Sm2Order::C1C2C3}) {
        const SlotCntHandle cnt = PlugAndLogIn({.sm2Order = order});
        // Puts a ciphertext into the order that this key does not take. The reference writes
        // C1C3C2, so only for a key of that order does the hash have to move to the end.
        const auto foreign = [&](const Bytes& cipher) {
            return order == sim::Sm2Order::C1C3C2 ? Sm2HashLast(cipher) : cipher;
        };
        const ReferenceKey opener = Generate(cnt, kSignature, kSm2Bits);
        const ReferenceKey pair = ReferenceKey::Sm2();
        ReferenceEnvelope envelope = pair.Envelope(opener, SLOT_ENVELOPE_SM4);
        // Only the wrapped key is an SM2 ciphertext; the rest of the envelope has no such order.
        envelope.wrappedKey = foreign(envelope.wrappedKey);
        const SlotEnvelopeRecord record = envelope.Record();
        const SlotKeyRecord pub = ShortRecord(pair.PublicRecord());
        EXPECT_OK(SlotCntEnvImportAsymKey(cnt, kSignature, &record, &pub));
        // The signature pair named in the call opened the envelope; the pair inside it became the
        // exchange pair.
        EXPECT_TRUE(Holds(cnt, kExchange, pair));

        const Bytes message = RandomBytes(40);
        const Bytes cipher = foreign(pair.Encrypt(message));
        EXPECT_EQ(Decrypt(cnt, cipher), message);

        // From here on the same inputs fail. Trying the other order needs a new login with the
        // cached PIN, and without one the caller gets SLOT_E_NO_CACHED_PIN.
        EXPECT_OK(SlotCachePinClr(++slot));
        Bytes out(40);
        u32 len = Size32(out);
        EXPECT_RESULT(SlotCntDec(cnt, kExchange, SLOT_CRYPT_FINAL, cipher.data(), Size32(cipher), out.data(), &len),
                      SLOT_E_NO_CACHED_PIN);
        EXPECT_RESULT(SlotCntEnvImportAsymKey(cnt, kSignature, &record, &pub), SLOT_E_NO_CACHED_PIN);
    }
}

TEST_F(Keys, ATemporaryPairOpensAnEnvelope) {
    const SlotCntHandle cnt = PlugAndLogIn();
    const ReferenceKey pair = ReferenceKey::Rsa(1024);
    SlotKeyRecord shortKey{};
    ASSERT_OK(SlotGenTempAsymKey(kSlot, SLOT_KEYGEN_RSA, 1024, &shortKey));
    // The envelope is made for the temporary pair, of which the caller has only the public half.
    // The key length counts bytes here, as it measures the modulus.
    auto envelope = pair.Envelope(ReferenceKey::RsaPublic({shortKey.rsa.n, shortKey.keyLen}), SLOT_ENVELOPE_3DES);
    SlotEnvelopeRecord record = envelope.Record();
    EXPECT_OK(SlotCntEnvImportAsymKeyWithKeySpec(cnt, kSignature, 0, &record, nullptr));
    EXPECT_TRUE(Holds(cnt, kSignature, pair));

    KvKeyRecord fullKey{};
    ASSERT_OK(SlotGenTempAsymKey2(kSlot, SLOT_KEYGEN_RSA, 1024, &fullKey));
    envelope = pair.Envelope(ReferenceKey(fullKey), SLOT_ENVELOPE_SM4);
    record = envelope.Record();
    // The refused call leaves the temporary pair in place, since the next one opens the same
    // envelope with it.
    EXPECT_RESULT(SlotCntEnvImportAsymKey2(cnt, kExchange, 3, &record, nullptr), SLOT_E_INVALID_PARAM);
    EXPECT_OK(SlotCntEnvImportAsymKey2(cnt, kExchange, 0, &record, nullptr));
    EXPECT_TRUE(Holds(cnt, kExchange, pair));
}

TEST_F(Keys, TheDeviceSignsAndProtectsAPublicKey) {
    const SlotCntHandle cnt = PlugAndLogIn();
    const ReferenceKey key = Generate(cnt, kSignature, 1024);
    const Bytes data = RandomBytes(30);
    SlotDevSignRequest request{.hashAlg = KV_HASH_SHA256, .data = data.data(), .dataLen = Size32(data)};
    EXPECT_OK(SlotCntGetDevSignature(cnt, kSignature, &request));
    EXPECT_TRUE(key.VerifiesMessage(KV_HASH_SHA256, data, {request.answer1, request.answer1Len}));
    // The first request left the kind at zero; 2 is refused although the rest has not changed.
    request.kind = 2;
    EXPECT_RESULT(SlotCntGetDevSignature(cnt, kSignature, &request), SLOT_E_INVALID_PARAM);

    // The number of keys, then a container number and a key kind for each. The container number is
    // the upper half of the handle.
    u32 list[] = {1, cnt >> 16, kSignature};
    const SlotPubKeyProtectRequest protect{0, data.data(), Size32(data)};
    const auto read = [&](u8* out, u32* len) { return SlotCntReadEncryptedPubKey(kSlot, list, &protect, out, len); };
    EXPECT_EQ(Fetch(read).size(), 144U);
    // The array describes only one key, so the count has to be refused before the entries are
    // read. The second element merely serves as a place for the length.
    list[0] = SLOT_MAX_PROTECTED_KEYS + 1;
    EXPECT_RESULT(read(nullptr, &list[1]), SLOT_E_INVALID_PARAM);
}

TEST_F(Keys, SessionKeysComeInPlainOrWrapped) {
    const SlotCntHandle cnt = PlugAndLogIn();
    const Bytes value = RandomBytes(16);
    SlotSKeyInfo info{.size = sizeof(info), .kind = SLOT_SKEY_PLAIN, .algorithm = KV_CIPHER_SM4};
    SlotSKeyHandle key{};
    // An SM4 key has 16 bytes, so one byte less is refused.
    EXPECT_RESULT(SlotSKeyImport(kSlot, &info, value.data(), 15, &key), SLOT_E_INVALID_PARAM);
    ASSERT_OK(SlotSKeyImport(kSlot, &info, value.data(), 16, &key));
    // Imported with a slot and not a container, the key gets a handle with all upper bits set and
    // the slot in the lowest byte, such as 0xFFFFFF01 for slot 1.
    EXPECT_EQ(key.cnt, 0xFFFFFF00 | kSlot);
    ExpectKeyIs(key, value);

    info.kind = SLOT_SKEY_WRAPPED;
    info.wrapKeySpec = kExchange;
    for (const u32 bits : {1024U, kSm2Bits}) {
        // Encrypted for the public half of a new exchange pair; the key opens it with the private
        // half that it kept.
        const Bytes wrapped = Generate(cnt, kExchange, bits).Encrypt(value);
        ASSERT_OK(SlotSKeyImport(cnt, &info, wrapped.data(), Size32(wrapped), &key));
        EXPECT_EQ(key.cnt, cnt);
        ExpectKeyIs(key, value);
    }

    SlotSKeyOpParams params{.algorithm = KV_CIPHER_SM4, .mode = 2};
    EXPECT_RESULT(SlotSKeyOperationInit(key.cnt, key.keyId, &params), SLOT_E_INVALID_PARAM);
    // With a mode that is accepted, the refusal after the destroy can come only from the missing
    // key.
    params.mode = SLOT_SKEY_MODE_ECB;
    EXPECT_OK(SlotSKeyDestroy(key.cnt, key.keyId));
    EXPECT_RESULT(SlotSKeyOperationInit(key.cnt, key.keyId, &params), SLOT_E_BAD_SKEY);
}

TEST_F(Keys, ADrawnSessionKeyLeavesOnlyWrapped) {
    const SlotCntHandle cnt = PlugAndLogIn();
    SlotSKeyHandle key{};
    for (const ReferenceKey& peer : {ReferenceKey::Rsa(1024), ReferenceKey::Sm2()}) {
        const KvKeyRecord pub = peer.PublicRecord();
        Bytes wrapped(200);
        // Too little for either peer: RSA needs 128 bytes, and SM2 adds at least 96 to the 16 of
        // the key. The buffer itself has 200, enough for both.
        u32 len = 100;
        EXPECT_RESULT(SlotSKeyCreate(cnt, KV_CIPHER_SM4, 0, &pub, wrapped.data(), &len, &key), SLOT_E_BUFFER_TOO_SMALL);
        // The length is both input and output, so it is set anew before each call.
        len = Size32(wrapped);
        ASSERT_OK(SlotSKeyCreate(cnt, KV_CIPHER_SM4, 0, &pub, wrapped.data(), &len, &key));
        // If the peer cannot open it, the value is empty and the comparison that follows fails.
        const Bytes value = peer.Decrypt({wrapped.data(), len}).value_or(Bytes());
        ExpectKeyIs(key, value);

        len = Size32(wrapped);
        EXPECT_OK(SlotSKeyExport(key.cnt, key.keyId, KV_CIPHER_SM4, &pub, wrapped.data(), &len));
        EXPECT_EQ(peer.Decrypt({wrapped.data(), len}), value);
    }
    u32 len = 0;
    // A length without a public key to wrap for is refused. With all three null the key is made
    // and nothing of it is handed out.
    EXPECT_RESULT(SlotSKeyCreate(cnt, KV_CIPHER_SM4, 0, nullptr, nullptr, &len, &key), SLOT_E_INVALID_PARAM);
    EXPECT_RESULT(SlotSKeyCreate(cnt, KV_CIPHER_RC4, 0, nullptr, nullptr, nullptr, &key), SLOT_E_INVALID_PARAM);
    EXPECT_OK(SlotSKeyCreate(cnt, KV_CIPHER_SM4, 0, nullptr, nullptr, nullptr, &key));
}

// Arguments that no key takes are refused before anything reaches the key, and a container that is gone makes no
// session key.
TEST_F(Keys, SessionKeyArgumentsOutOfRangeAreRefused) {
    const SlotCntHandle cnt = PlugAndLogIn();
    // The key agreement calls below need an exchange pair, so its absence cannot be the reason for
    // their refusal.
    Generate(cnt, kExchange, kSm2Bits);
    SlotSKeyHandle made{};
    ASSERT_OK(SlotSKeyCreate(cnt, KV_CIPHER_SM4, SLOT_SKEY_MODE_CBC, nullptr, nullptr, nullptr, &made));
    const SlotSKeyOpParams params{KV_CIPHER_SM4, 1, SLOT_SKEY_MODE_CBC, 1, Size32(iv), {}};
    // The operation is already running, so the update with null data fails on its argument and not
    // for want of a start.
    ASSERT_OK(SlotSKeyOperationInit(made.cnt, made.keyId, &params));
    const u8* const alice = TextBytes("alice").data();
    Bytes out(64);
    u32 len = Size32(out);
    KvKeyRecord temporary{};
    SlotKeyRecord shortRecord{};
    SlotSKeyHandle other{};
    // Counted after the preparations, which do reach the key. The refused calls must leave the
    // number as it is.
    const size_t sent = key(0).commandCount();
    const u32 results[] = {
        SlotSKeyOperationUpdate(made.cnt, made.keyId, nullptr, 16, out.data(), &len),
        SlotGenTempAsymKey2(kSlot, 0xFFFFFFFF, 1024, &temporary),
        SlotGenTempAsymKey2(kSlot, SLOT_KEYGEN_RSA, 0xFFFFFFFF, &temporary),
        SlotGenTempAsymKey2(kSlot, SLOT_KEYGEN_ECC, 0xFFFFFFFF, &temporary),
        SlotGenTempAsymKey(kSlot, 0xFFFFFFFF, kSm2Bits, &shortRecord),
        SlotGenTempAsymKey(kSlot, SLOT_KEYGEN_ECC, 0xFFFFFFFF, &shortRecord),
        SlotSm2KeyAgreeGenData(cnt, 0xFFFFFFFF, KV_CIPHER_SM4, 0, alice, 5, &temporary, &other),
        SlotSm2KeyAgreeGenData(cnt, kExchange, KV_CIPHER_SM4, 0xFFFFFFFF, alice, 5, &temporary, &other),
        SlotSKeyCreate(cnt, KV_CIPHER_SM4, 0xFFFFFFFF, nullptr, nullptr, nullptr, &other),
    };
    // Taken by reference, since the distance from the start of the array gives the number of the
    // case.
    for (const u32& result : results) EXPECT_RESULT(result, SLOT_E_INVALID_PARAM) << "case " << &result - results;
    EXPECT_EQ(key(0).commandCount(), sent);

    ASSERT_OK(SlotCntDelete(cnt, SLOT_DELETE_CONTAINER));
    CntInfoRecord info{};
    // The expected code is asked of another call on the same deleted container, so the two have to
    // agree whatever it is.
    const u32 gone = SlotCntGetInfo(cnt, &info);
    EXPECT_NE(gone, 0U);
    EXPECT_RESULT(SlotSKeyCreate(cnt, KV_CIPHER_SM4, SLOT_SKEY_MODE_CBC, nullptr, nullptr, nullptr, &other), gone);
}

TEST_F(Keys, TwoKeysAgreeOnASessionKey) {
    const SlotCntHandle sponsor = PlugAndLogIn();
    const SlotCntHandle responder = PlugAndLogIn();
    const KvKeyRecord sponsorPub = Generate(sponsor, kExchange, kSm2Bits).PublicRecord();
    const KvKeyRecord responderPub = Generate(responder, kExchange, kSm2Bits).PublicRecord();
    const u8* const alice = TextBytes("alice").data();
    const u8* const bob = TextBytes("bob").data();
    KvKeyRecord sponsorTemp{};
    KvKeyRecord responderTemp{};
    SlotSKeyHandle agreement{};
    SlotSKeyHandle sponsorKey{};
    SlotSKeyHandle responderKey{};
    // The order is fixed, as each step uses what the one before gave out. The sponsor first makes
    // a temporary pair and an unfinished agreement.
    ASSERT_OK(SlotSm2KeyAgreeGenData(sponsor, kExchange, KV_CIPHER_SM4, 0, alice, 5, &sponsorTemp, &agreement));
    // The responder has all it needs from the sponsor and gets its session key at once, along with
    // a temporary public key to send back.
    ASSERT_OK(SlotSm2KeyAgreeGenDataAndKey(responder, kExchange, KV_CIPHER_SM4, 0, alice, 5, bob, 3, &sponsorPub,
                                           &sponsorTemp, &responderTemp, 0, &responderKey));
    // The sponsor completes its agreement with the responder's two public keys. Each side names
    // itself and its peer by the same identifiers, or the keys would differ.
    ASSERT_OK(
        SlotSm2KeyAgreeGenKey(agreement.cnt, agreement.keyId, bob, 3, &responderPub, &responderTemp, &sponsorKey));
    // Both sides are compared with one and the same value, so this also shows that they agree with
    // each other.
    ExpectKeyIs(sponsorKey, card().AgreedKey());
    ExpectKeyIs(responderKey, card().AgreedKey());
}

}  // namespace
