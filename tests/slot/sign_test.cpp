// Hashes and signatures, checked by libcrypto.
#include "tests/slot/slot_fixture.h"
#include "tests/support/transaction.h"

namespace {

// What to add to a short hash id to get the full one: SLOT_HASH_MD5 becomes KV_HASH_MD5. The tests
// also subtract it to go the other way. One constant is enough only while both sets of ids run in
// the same order.
constexpr u32 kShortToFullId = KV_HASH_MD5 - SLOT_HASH_MD5;

class Signing : public SlotTest {
protected:
    // Fetch calls the getter several times, so reading a value has to be repeatable. These calls
    // report a short buffer with the Slot code, not with the one that Fetch expects by default.
    Bytes Value(SlotHashHandle hash) {
        return Fetch([&](u8* out, u32* len) { return SlotHashGetValue(hash, out, len); }, SLOT_E_BUFFER_TOO_SMALL);
    }
    u32 DataType(SlotHashHandle hash) {
        u32 type = 0;
        EXPECT_OK(SlotHashGetDataType(hash, &type));
        return type;
    }
    // For the refusals: gives the result code and drops the signature. The buffer has room for the
    // longest RSA signature, so its size is not what gets refused.
    u32 TrySign(SlotCntHandle cnt, SlotHashHandle hash, u32 keySpec = kSignature) {
        Bytes signature(KV_RSA_MAX_BYTES);
        u32 len = Size32(signature);
        return SlotCntSignHash(cnt, keySpec, hash, signature.data(), &len);
    }
    // SlotHashSetValue is given no length. The value must therefore be as long as the algorithm's
    // digest, or, for KV_HASH_RAW, begin with its own length as a 32-bit number.
    SlotHashHandle Imported(KvHashAlgId alg, ByteSpan value) {
        SlotHashHandle hash = 0;
        EXPECT_OK(SlotHashInit(kSlot, alg, &hash));
        EXPECT_OK(SlotHashSetValue(hash, value.data()));
        return hash;
    }
    // Works from a public key record instead of a container, so it can also check signatures of a
    // key that was never on the card.
    u32 Verify(const ReferenceKey& key, SlotHashHandle hash, ByteSpan signature) {
        const KvKeyRecord record = key.PublicRecord();
        return SlotVerifySignHash2(kSlot, &record, hash, signature.data(), Size32(signature));
    }
};

TEST_F(Signing, EveryShortIdGivesItsDigestWhateverThePieces) {
    Plug();
    const Bytes data = RandomBytes(1500);
    for (u32 alg = SLOT_HASH_MD5; alg <= SLOT_HASH_SM3; ++alg) {
        SCOPED_TRACE(alg);
        SlotHashHandle hash = 0;
        ASSERT_OK(SlotHashInit(kSlot, alg, &hash));
        const u8* next = data.data();
        // The pieces add up to 1500. They include an empty one, reach exactly 64 bytes after the
        // third, a full block for several of these hashes, and stop at 191, one byte short of
        // three such blocks.
        for (const u32 piece : {1U, 0U, 63U, 100U, 27U, 1309U}) {
            EXPECT_OK(SlotHashData(hash, std::exchange(next, next + piece), piece, 0));
            Value(hash);  // a look at the unfinished hash must not spoil it
        }
        // The last call brings no data and only finishes the hash.
        EXPECT_OK(SlotHashData(hash, nullptr, 0, 1));
        EXPECT_EQ(Value(hash), ReferenceDigest(alg + kShortToFullId, data));
        // The hash keeps what it was fed, and gives it back whole even after it is finished.
        EXPECT_EQ(
            Fetch([&](u8* out, u32* n) { return SlotGetParamEx(kSlot, SLOT_PARAM_TYPE_HASHED_DATA, out, n, hash); }),
            data);
        EXPECT_RESULT(SlotHashData(hash, data.data(), 1, 0), SLOT_E_HASH_FINISHED);
        EXPECT_OK(SlotHashRelease(hash));
        EXPECT_RESULT(SlotHashRelease(hash), SLOT_E_BAD_HANDLE);
    }
}

TEST_F(Signing, AShortDigestFromTheKeyIsAnError) {
    Plug();
    SlotHashHandle hash = 0;
    ASSERT_OK(SlotHashInit(kSlot, SLOT_HASH_SHA256, &hash));
    // Without its first byte the answer is one short. It has to be reported, not passed on as a
    // digest that is shorter or filled up.
    card().SpoilAnswer(1, [](Bytes& answer) { answer.erase(answer.begin()); });
    EXPECT_RESULT(SlotHashData(hash, nullptr, 0, 1), COS_E_BAD_ANSWER);
}

TEST_F(Signing, AHashThatAnotherDisturbedOnTheKeyGivesNoDigest) {
    Plug();
    const Bytes block = RandomBytes(64);
    SlotHashHandle first = 0;
    SlotHashHandle second = 0;
    ASSERT_OK(SlotHashInit(kSlot, SLOT_HASH_SHA256, &first));
    ASSERT_OK(SlotHashInit(kSlot, SLOT_HASH_SHA256, &second));
    // Both hashes belong to one key. Feeding a whole SHA-256 block to the second disturbs the
    // first, which must then fail and not return a digest that is wrong for its own data.
    EXPECT_OK(SlotHashData(second, block.data(), Size32(block), 0));
    EXPECT_RESULT(SlotHashData(first, nullptr, 0, 1), SLOT_E_HASH_STATE);
}

TEST_F(Signing, RsaSignsPlainDataWithEveryHash) {
    const SlotCntHandle cnt = PlugAndLogIn({.cosVersion = 0x0202});
    const ReferenceKey key = Generate(cnt, kSignature, 1024);
    // The container gives its public key in this form for SlotVerifySignHash, while Verify uses
    // the KvKeyRecord form. Each signature is checked through both.
    SlotKeyRecord shortKey{};
    ASSERT_OK(SlotCntReadPubKey(cnt, kSignature, &shortKey));
    const Bytes data = RandomBytes(300);
    for (KvHashAlgId alg = KV_HASH_MD5; alg <= KV_HASH_SHA512; ++alg) {
        // Each algorithm is tried under its full id and its short one, and libcrypto must accept
        // both signatures for the same full id.
        for (const u32 id : {alg, alg - kShortToFullId}) {
            const SlotHashHandle hash = Hash(kSlot, id, data);
            EXPECT_EQ(DataType(hash), SLOT_DATA_TYPE_PLAIN);
            Bytes signature = Sign(cnt, hash);
            EXPECT_TRUE(key.VerifiesMessage(alg, data, signature)) << id;
            EXPECT_OK(SlotVerifySignHash(kSlot, &shortKey, hash, signature.data(), Size32(signature))) << id;
            EXPECT_RESULT(Verify(key, Hash(kSlot, id, TextBytes("other")), signature), KV_E_VERIFY_FAILED) << id;
        }
    }

    const Bytes value = RandomBytes(36);
    // 36 bytes are an MD5 value of 16 and a SHA-1 value of 20. They are signed without a
    // DigestInfo, which is why the reference check is made as KV_HASH_RAW.
    EXPECT_TRUE(key.VerifiesDigest(KV_HASH_RAW, value, Sign(cnt, Imported(KV_HASH_MD5_SHA1, value))));
    // The same value as a raw import: the number 36 in four bytes, then the 36 bytes themselves.
    EXPECT_TRUE(key.VerifiesDigest(KV_HASH_RAW, value, Sign(cnt, Imported(KV_HASH_RAW, Join({BytesOf(36U), value})))));
    EXPECT_RESULT(TrySign(cnt, Hash(kSlot, KV_HASH_SM3, data)), SLOT_E_INVALID_PARAM);
    EXPECT_EQ(card().QuestionCount(), 0U);
}

// libcrypto's signatures over one digest under other names: a hash of the same length, and no DigestInfo at all.
TEST_F(Signing, RsaSignatureVerifiesOnlyUnderTheHashThatItNames) {
    Plug();
    const ReferenceKey key = ReferenceKey::Rsa(1024);
    const Bytes digest = RandomBytes(32);
    const Bytes bare = key.SignDigest(KV_HASH_RAW, digest);
    const SlotHashHandle sha256 = Imported(KV_HASH_SHA256, digest);
    EXPECT_OK(Verify(key, sha256, key.SignDigest(KV_HASH_SHA256, digest)));
    // The digest is the right one in all three, so a check that compared only the digest would
    // accept them. The SM3 one is made by building its DigestInfo first and signing that as raw
    // data.
    for (const Bytes& other : {key.SignDigest(KV_HASH_SHA3_256, digest),
                               key.SignDigest(KV_HASH_RAW, ReferenceDigestInfo(KV_HASH_SM3, digest)), bare}) {
        EXPECT_RESULT(Verify(key, sha256, other), KV_E_VERIFY_FAILED);
    }

    // A caller that has only the value asks for it to be checked as it is.
    const SlotHashHandle raw = Imported(KV_HASH_RAW, Join({BytesOf(32U), digest}));
    // For a raw import the outcome is reversed: the bare signature passes, and the one that names
    // SHA-256 fails because its DigestInfo is not part of the value.
    EXPECT_OK(Verify(key, raw, bare));
    EXPECT_RESULT(Verify(key, raw, key.SignDigest(KV_HASH_SHA256, digest)), KV_E_VERIFY_FAILED);
    const Bytes md5Sha1 = RandomBytes(36);
    EXPECT_OK(Verify(key, Imported(KV_HASH_MD5_SHA1, md5Sha1), key.SignDigest(KV_HASH_RAW, md5Sha1)));
}

TEST_F(Signing, Sm2SignsPlainDataAfterZAndAnImportedValueAsItIs) {
    const SlotCntHandle cnt = PlugAndLogIn();
    // The second round takes the display mode away from the key. Plain data must be signed in the
    // same way with it and without it.
    for (const u32 modes : {SLOT_SIGN_MODE_ALL, SLOT_SIGN_MODE_ALL & ~SLOT_SIGN_MODE_DISPLAY}) {
        const ReferenceKey key = Generate(cnt, kSignature, kSm2Bits, modes);
        for (const size_t size : {0U, 300U, 5000U}) {
            const Bytes data = RandomBytes(size);
            for (const u32 id : {KV_HASH_SM3, SLOT_HASH_SM3}) {
                const SlotHashHandle hash = Hash(kSlot, id, data);
                const Bytes signature = Sign(cnt, hash);
                EXPECT_TRUE(key.VerifiesMessage(KV_HASH_SM3, data, signature)) << modes << ' ' << size << ' ' << id;
                EXPECT_OK(Verify(key, hash, signature));
            }
        }
        const Bytes digest = RandomBytes(32);
        // An imported value is signed without Z, so the hash it is named after makes no difference
        // and SHA-256 is taken here. Plain data under SHA-256 would need Z and is refused below.
        for (const KvHashAlgId alg : {KV_HASH_SM3, KV_HASH_SHA256}) {
            EXPECT_TRUE(key.VerifiesDigest(alg, digest, Sign(cnt, Imported(alg, digest))));
        }
    }
    // Z is defined for SM3 only.
    EXPECT_RESULT(TrySign(cnt, Hash(kSlot, KV_HASH_SHA256, TextBytes("abc"))), SLOT_E_INVALID_PARAM);
    EXPECT_EQ(card().QuestionCount(), 0U);
}

// Z depends on the public key, so the same message has a different final digest for each key.
// Having signed with one key, the hash must still be able to work out the digest for the other,
// which a single stored result could not give.
TEST_F(Signing, OneHashServesSeveralSm2Keys) {
    const SlotCntHandle cnt = PlugAndLogIn();
    const ReferenceKey own = Generate(cnt, kSignature, kSm2Bits, 1);
    const ReferenceKey other = ReferenceKey::Sm2();
    const Bytes data = RandomBytes(100);
    const SlotHashHandle hash = Hash(kSlot, KV_HASH_SM3, data);
    EXPECT_TRUE(own.VerifiesMessage(KV_HASH_SM3, data, Sign(cnt, hash)));
    EXPECT_OK(Verify(other, hash, other.SignMessage(KV_HASH_SM3, data)));
}

TEST_F(Signing, ATransactionIsShownAndSignedWhole) {
    const SlotCntHandle cnt = PlugAndLogIn();
    for (const auto& [bits, alg] : {std::pair{2048U, KV_HASH_SHA256}, {kSm2Bits, KV_HASH_SM3}}) {
        const ReferenceKey key = Generate(cnt, kSignature, bits);
        for (const Encoding encoding : {Encoding::Utf8, Encoding::Gbk}) {
            for (const size_t hiddenBytes : {0U, 7000U}) {
                const std::string order = Transaction(encoding, hiddenBytes);
                // The card's count runs on through all the rounds, so each signature is measured
                // against the count just before it and must add exactly one question.
                const unsigned questions = card().QuestionCount();
                // The long ones are hashed on the key while they are fed.
                const SlotHashHandle hash = Hash(kSlot, hiddenBytes ? alg - kShortToFullId : alg, TextBytes(order));
                EXPECT_EQ(DataType(hash), SLOT_DATA_TYPE_TRANSACTION);
                const Bytes signature = Sign(cnt, hash);
                EXPECT_EQ(card().QuestionCount(), questions + 1);
                EXPECT_EQ(card().Screen(), kTransactionScreen);
                EXPECT_TRUE(key.VerifiesMessage(alg, TextBytes(order), signature));
                EXPECT_OK(Verify(key, hash, signature));
            }
        }

        const SlotHashHandle hash = Hash(kSlot, alg, TextBytes(Transaction()));
        card().SetButton(sim::Button::Refuse);
        // A refusal and a timeout have separate codes, and neither may use up the hash: the same
        // handle is signed once the button approves.
        EXPECT_RESULT(TrySign(cnt, hash), SLOT_E_CANCELLED);
        card().SetButton(sim::Button::Timeout);
        EXPECT_RESULT(TrySign(cnt, hash), SLOT_E_KEY_TIMEOUT);
        card().SetButton(sim::Button::Approve);
        EXPECT_TRUE(key.VerifiesMessage(alg, TextBytes(Transaction()), Sign(cnt, hash)));
    }
}

TEST_F(Signing, WhatCannotBeShownIsSignedAsPlainData) {
    const std::string order = Transaction();
    const std::string broken = order.substr(0, order.size() - 20);
    SlotId slot = 0;
    // Two reasons why nothing can be shown: a whole order on a key without a screen, and an order
    // cut by 20 bytes on a key that has one. Both must still be signed, without a question on the
    // card.
    for (const auto& [screen, text] : {std::pair{false, order}, {true, broken}}) {
        const SlotCntHandle cnt = PlugAndLogIn({.screen = screen, .keyOptionWord = false});
        const ReferenceKey pub = Generate(cnt, kSignature, 1024);
        // Each round plugs in one more key. Slots count from 1 and keys from 0, so the key in this
        // slot is found below at slot - 1.
        const SlotHashHandle hash = Hash(++slot, KV_HASH_SHA1, TextBytes(text));
        EXPECT_EQ(DataType(hash), SLOT_DATA_TYPE_PLAIN);
        EXPECT_TRUE(pub.VerifiesMessage(KV_HASH_SHA1, TextBytes(text), Sign(cnt, hash)));
        EXPECT_EQ(key(slot - 1).card().QuestionCount(), 0U);
    }
}

TEST_F(Signing, ALookAtTheDataTypeDoesNotFreezeTheData) {
    const SlotCntHandle cnt = PlugAndLogIn();
    const ReferenceKey key = Generate(cnt, kSignature, kSm2Bits);
    const std::string text = Transaction(Encoding::Utf8, 20000);
    const ByteSpan order = TextBytes(text);
    SlotHashHandle hash = 0;
    ASSERT_OK(SlotHashInit(kSlot, KV_HASH_SM3, &hash));
    // Ten bytes are not yet a transaction, so the type is plain for now. Neither that look nor the
    // refused attempt to sign may end the hash: the rest is fed from byte 10 on, and the signature
    // must cover the whole text.
    EXPECT_OK(SlotHashData(hash, order.data(), 10, 0));
    EXPECT_EQ(DataType(hash), SLOT_DATA_TYPE_PLAIN);
    EXPECT_RESULT(TrySign(cnt, hash), SLOT_E_HASH_STATE);
    EXPECT_OK(SlotHashData(hash, order.data() + 10, Size32(order) - 10, 1));
    EXPECT_TRUE(key.VerifiesMessage(KV_HASH_SM3, order, Sign(cnt, hash)));

    const Bytes digest = RandomBytes(32);
    // An imported value takes the place of the data already hashed under this handle. From here on
    // the digest is signed as it is, without Z.
    EXPECT_OK(SlotHashSetValue(hash, digest.data()));
    EXPECT_TRUE(key.VerifiesDigest(KV_HASH_SM3, digest, Sign(cnt, hash)));
}

TEST_F(Signing, RefusalsHaveTheirCodes) {
    const SlotCntHandle cnt = PlugAndLogIn();
    // A second key, in slot 2, for the hash below that belongs to another slot than the container.
    Plug();
    Generate(cnt, kSignature, kSm2Bits);
    const SlotHashHandle hash = Hash(kSlot, KV_HASH_SM3, TextBytes("abc"));
    // The container has only a signature key pair, so the exchange key cannot sign.
    EXPECT_RESULT(TrySign(cnt, hash, kExchange), SLOT_E_KEY_USAGE);
    EXPECT_RESULT(TrySign(cnt + 0x10000, hash), SLOT_E_BAD_CNT_INDEX);
    EXPECT_RESULT(TrySign(cnt, Hash(2, KV_HASH_SM3, TextBytes("abc"))), SLOT_E_BAD_HANDLE);

    // One byte less than the 64 of an SM2 signature. The call must refuse and still report the
    // length needed.
    u8 signature[63];
    u32 len = sizeof(signature);
    EXPECT_RESULT(SlotCntSignHash(cnt, kSignature, hash, signature, &len), SLOT_E_INVALID_PARAM);
    EXPECT_EQ(len, 64U);

    SlotHashHandle raw = 0;
    ASSERT_OK(SlotHashInit(kSlot, KV_HASH_RAW, &raw));
    // The value claims the largest 32-bit length with nothing behind it, so it must be refused on
    // the length alone, before any of the claimed bytes are read.
    EXPECT_RESULT(SlotHashSetValue(raw, BytesOf(0xFFFFFFFFU).data()), SLOT_E_INVALID_PARAM);
    EXPECT_RESULT(SlotHashInit(kSlot, 7, &raw), KV_E_INVALID_PARAM);

    // Shortens only the answers whose command has this second byte, and passes the others
    // unchanged. Signing must then report a bad answer and not return a signature with a byte
    // missing.
    card().FilterAnswers([](sim::ByteView command, Bytes& answer) {
        if (command[1] == 0x38) answer.erase(answer.begin());
    });
    EXPECT_RESULT(TrySign(cnt, hash), COS_E_BAD_ANSWER);
    key(0).LosePower();
    // The filter has to go first, so that the error comes from the log-in lost with the power and
    // not from a shortened answer.
    card().FilterAnswers(nullptr);
    EXPECT_RESULT(TrySign(cnt, hash), kNotLoggedIn);
    // After all these failures the slot must not be left locked.
    EXPECT_TRUE(IsFree(kSlot));
}

}  // namespace
