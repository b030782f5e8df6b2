// Session keys, their ciphers, key agreement and hashes on the card.
#include <algorithm>

#include "tests/support/fake_random.h"
#include "tests/token/driver_test.h"

namespace {

// Session keys belong to an application and, optionally, to a container. Most tests here use the
// device application and no container, which needs no login or key pair.
constexpr u32 kApp = SLOT_APP_DEVICE;
constexpr u32 kNoOwner = SLOT_CNT_NONE;

// The algorithm travels with the id because starting an operation names it again, and the driver
// refuses one that differs from the key's own.
struct SessionKey {
    u32 id;
    KvCipherAlgId alg;
    u32 owner = kNoOwner;
};

// An operation is Init, any number of Update calls and one Final. The driver keeps its state per
// key, so these helpers pass only the key, and a new Init replaces whatever was running. Init and
// TryFinal return the status for the test to judge; the others return the output.
class SymmetricTest : public DriverTest {
protected:
    [[nodiscard]] SessionKey Import(KvCipherAlgId alg, ByteSpan bytes) const {
        const SlotSKeyInfo info{.kind = SLOT_SKEY_PLAIN, .algorithm = alg};
        SessionKey key{0, alg};
        EXPECT_EQ(driver.SKeyImport(kSlot, kApp, kNoOwner, &info, bytes.data(), Size32(bytes), &key.id), 0U);
        return key;
    }
    [[nodiscard]] u32 Init(SessionKey key, u32 mode, bool encrypt, bool pad, ByteSpan iv = {}) const {
        SlotSKeyOpParams params{key.alg, encrypt, mode, pad, Size32(iv), {}};
        // The copy is not checked against the size of params.iv, so the IV must fit. A length that
        // is too large has to be tested with parameters filled in by hand.
        std::ranges::copy(iv, params.iv);
        return driver.SKeyOperationInit(kSlot, kApp, key.owner, key.id, &params);
    }
    [[nodiscard]] Bytes Update(SessionKey key, ByteSpan in) const {
        return Output(driver.SKeyOperationUpdate, kApp, key.owner, key.id, in.data(), Size32(in));
    }
    [[nodiscard]] Bytes Final(SessionKey key) const {
        return Output(driver.SKeyOperationFinal, kApp, key.owner, key.id);
    }
    // For the status alone, with the output dropped. The room is what the driver is told, and may
    // be made smaller than the real 16 bytes but never larger.
    [[nodiscard]] u32 TryFinal(SessionKey key, u32 room = 16) const {
        std::array<u8, 16> out{};
        return driver.SKeyOperationFinal(kSlot, kApp, key.owner, key.id, out.data(), &room);
    }

    // The whole operation, in pieces of uneven lengths. CBC when there is an IV.
    [[nodiscard]] Bytes Run(SessionKey key, bool encrypt, bool pad, ByteSpan iv, ByteSpan in) const {
        EXPECT_EQ(Init(key, iv.empty() ? SLOT_SKEY_MODE_ECB : SLOT_SKEY_MODE_CBC, encrypt, pad, iv), 0U);
        Bytes out;
        // The list is built before the loop, so its last entry is the full length and min cuts it
        // to what remains. For 2501 bytes the pieces are 3, 13, 21 and 2464: the second completes
        // a 16-byte block, the third leaves 5 bytes over. An empty message still makes four empty
        // updates.
        for (const size_t wanted : {size_t{3}, size_t{13}, size_t{21}, in.size()}) {
            const size_t length = std::min(wanted, in.size());
            out = Join({out, Update(key, in.first(length))});
            in = in.subspan(length);
        }
        return Join({out, Final(key)});
    }
};

TEST_F(SymmetricTest, EveryCipherAgreesWithLibcrypto) {
    struct Cipher {
        KvCipherAlgId alg;
        size_t keyLen, blockLen;
    };
    const Cipher ciphers[] = {{KV_CIPHER_DES, 8, 8},      {KV_CIPHER_3DES_2KEY, 16, 8}, {KV_CIPHER_3DES_3KEY, 24, 8},
                              {KV_CIPHER_AES128, 16, 16}, {KV_CIPHER_AES192, 24, 16},   {KV_CIPHER_AES256, 32, 16},
                              {KV_CIPHER_SM4, 16, 16}};
    // Nothing at all, which still gives a block of padding; a long message with an uneven end; and
    // whole blocks with and without padding. 48 is a multiple of both block sizes, so padding adds
    // a full block: 56 or 64 bytes.
    const std::pair<size_t, bool> messages[] = {{0, true}, {2501, true}, {48, true}, {48, false}};
    for (const u16 cos : kBothChannels) {
        Attach({.cosVersion = cos});
        for (const Cipher& cipher : ciphers) {
            const Bytes secret = RandomBytes(cipher.keyLen);
            const SessionKey key = Import(cipher.alg, secret);
            // Drops the commands of the import, so the trace below shows only where the ciphering
            // took place.
            trace.clear();
            // Run takes an empty IV for ECB and one block for CBC.
            for (const Bytes& iv : {Bytes(), RandomBytes(cipher.blockLen)}) {
                for (const auto& [length, pad] : messages) {
                    SCOPED_TRACE(testing::Message() << cipher.alg << ", IV " << iv.size() << ", length " << length);
                    const Bytes message = RandomBytes(length);
                    const Bytes expected = ReferenceEncrypt(cipher.alg, secret, iv, message, pad);
                    EXPECT_EQ(Run(key, true, pad, iv, message), expected);
                    // Decrypts with the same key entry: Final has ended the operation but not the
                    // key.
                    EXPECT_EQ(Run(key, false, pad, iv, expected), message);
                }
            }
            EXPECT_EQ(trace.empty(), cipher.alg == KV_CIPHER_3DES_3KEY) << "only that one runs on the computer";
        }
    }
}

// The key takes an IV only in a chained mode, and of one block: the caller's is cut or filled as the computer does it.
TEST_F(SymmetricTest, AnIvIsGivenToTheKeyOnlyAsTheModeWantsIt) {
    Attach();
    const Bytes secret = RandomBytes(16);
    const SessionKey key = Import(KV_CIPHER_SM4, secret);
    const Bytes message = RandomBytes(48);
    const Bytes iv = RandomBytes(32);
    const Bytes block(iv.begin(), iv.begin() + 16);
    // Five bytes of the caller's IV followed by eleven zeros make up one block.
    const Bytes shortIv = Join({std::span(iv).first(5), Bytes(11)});
    // used is the IV the result must match: none in ECB even when one is given, the first 16 of 32
    // bytes in CBC, and zeros where the caller's bytes run out.
    const struct {
        u32 mode;
        Bytes given, used;
    } cases[] = {
        {SLOT_SKEY_MODE_ECB, block, {}},
        {SLOT_SKEY_MODE_CBC, iv, block},
        {SLOT_SKEY_MODE_CBC, Bytes(iv.begin(), iv.begin() + 5), shortIv},
        {SLOT_SKEY_MODE_CBC, {}, Bytes(16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(&c - cases);
        ASSERT_EQ(Init(key, c.mode, true, false, c.given), 0U);
        const Bytes expected = ReferenceEncrypt(KV_CIPHER_SM4, secret, c.used, message, false);
        EXPECT_EQ(Join({Update(key, message), Final(key)}), expected);
    }
}

TEST_F(SymmetricTest, MacIsTheLastCbcBlock) {
    for (const u16 cos : kBothChannels) {
        Attach({.cosVersion = cos});
        const Bytes secret = RandomBytes(16);
        const Bytes iv = RandomBytes(16);
        const Bytes message = RandomBytes(64);
        const SessionKey key = Import(KV_CIPHER_SM4, secret);
        ASSERT_EQ(Init(key, SLOT_SKEY_MODE_MAC, true, false, iv), 0U);
        // A MAC gives no output before the end, so Update accepts null for the buffer and its
        // length.
        EXPECT_EQ(driver.SKeyOperationUpdate(kSlot, kApp, kNoOwner, key.id, message.data(), 21, nullptr, nullptr), 0U);
        // 21 bytes are one block and five over, which cannot be finished without padding. This
        // failure keeps the operation alive: the other 43 bytes then complete the 64.
        EXPECT_EQ(TryFinal(key), SLOT_E_INVALID_PARAM);
        EXPECT_TRUE(Update(key, ByteSpan(message).subspan(21)).empty());
        const Bytes chain = ReferenceEncrypt(KV_CIPHER_SM4, secret, iv, message, false);
        // Only the last of the four ciphertext blocks is the MAC.
        EXPECT_EQ(Final(key), Bytes(chain.end() - 16, chain.end()));
    }
}

TEST_F(SymmetricTest, InitStartsOverAndShortBuffersLoseNothing) {
    Attach();
    // One cipher that runs on the card and one that runs on the computer, so that both follow the
    // same rules.
    for (const auto& [alg, keyLen, blockLen] : {std::tuple(KV_CIPHER_SM4, 16U, 16U), {KV_CIPHER_3DES_3KEY, 24U, 8U}}) {
        const Bytes secret = RandomBytes(keyLen);
        const Bytes iv = RandomBytes(blockLen);
        const Bytes message = RandomBytes(blockLen + 5);
        const Bytes ciphertext = ReferenceEncrypt(alg, secret, iv, message, true);
        const SessionKey key = Import(alg, secret);
        // Starts an encryption with another IV and leaves five bytes behind. The next Init must
        // discard the bytes, the IV and the direction, or the decryption below comes out wrong.
        ASSERT_EQ(Init(key, SLOT_SKEY_MODE_CBC, true, false, RandomBytes(blockLen)), 0U);
        EXPECT_EQ(Update(key, message).size(), blockLen);
        EXPECT_NE(TryFinal(key), 0U) << "five bytes are left over";

        ASSERT_EQ(Init(key, SLOT_SKEY_MODE_CBC, false, true, iv), 0U);
        Bytes out(blockLen);
        // First a question for the length, then a buffer of one byte. Both report one block, since
        // the last block is held back until its padding can be checked. Neither may consume the
        // input, as the same ciphertext is passed again below.
        for (u8* room : {static_cast<u8*>(nullptr), out.data()}) {
            u32 length = 1;
            EXPECT_EQ(driver.SKeyOperationUpdate(kSlot, kApp, kNoOwner, key.id, ciphertext.data(), Size32(ciphertext),
                                                 room, &length),
                      room ? SLOT_E_BUFFER_TOO_SMALL : 0);
            EXPECT_EQ(length, blockLen);
        }
        const Bytes head = Update(key, ciphertext);
        // Five bytes of plaintext are left and there is room for four. The error must leave them
        // in place for the next Final.
        EXPECT_EQ(TryFinal(key, 4), KV_E_BUFFER_TOO_SMALL);
        EXPECT_EQ(Join({head, Final(key)}), message);
        EXPECT_EQ(TryFinal(key), SLOT_E_BAD_SKEY) << "the operation is over";
    }
}

TEST_F(SymmetricTest, BadPaddingOrABadAnswerEndsTheOperation) {
    Attach();
    // SM4 runs on the card, three-key triple DES on the computer: both check the padding alike.
    for (const auto& [alg, keyLen, blockLen] : {std::tuple(KV_CIPHER_SM4, 16U, 16U), {KV_CIPHER_3DES_3KEY, 24U, 8U}}) {
        const Bytes secret = RandomBytes(keyLen);
        const SessionKey key = Import(alg, secret);
        // Padding bytes must each equal their count. 11 is 17, more than either block; 00 is no
        // count; 03 02 03 has a wrong byte among its last three, and 02 03 02 one among its last
        // two.
        for (const Bytes& tail : {Hex("11"), Hex("00"), Hex("030203"), Hex("020302")}) {
            const Bytes last = Join({RandomBytes(blockLen - tail.size()), tail});
            SCOPED_TRACE(testing::Message() << alg << ' ' << testing::PrintToString(tail));
            ASSERT_EQ(Init(key, SLOT_SKEY_MODE_ECB, false, true), 0U);
            // Encrypted without padding, so the bad tail is exactly what decryption finds. Update
            // returns nothing because this could be the last block.
            EXPECT_TRUE(Update(key, ReferenceEncrypt(alg, secret, {}, last, false)).empty());
            EXPECT_EQ(TryFinal(key), KV_E_BAD_DATA);
            EXPECT_EQ(TryFinal(key), SLOT_E_BAD_SKEY) << "the operation is over";
        }
    }

    const Bytes secret = RandomBytes(16);
    const SessionKey key = Import(KV_CIPHER_SM4, secret);

    // One byte less and one more than the block that was sent. Either length must be refused and
    // must end the operation, since its state no longer matches the card's.
    for (const size_t answerLen : {size_t{15}, size_t{17}}) {
        ASSERT_EQ(Init(key, SLOT_SKEY_MODE_ECB, true, true), 0U);
        SpoilAnswers("80 CC 02", [=](Bytes& answer) { answer = Join({Bytes(answerLen), Hex("90 00")}); });
        Bytes block(16);
        u32 length = Size32(block);
        // Input and output share one buffer.
        EXPECT_NE(driver.SKeyOperationUpdate(kSlot, kApp, kNoOwner, key.id, block.data(), 16, block.data(), &length),
                  0U);
        EXPECT_EQ(TryFinal(key), SLOT_E_BAD_SKEY);
    }

    // Claims an IV of 65 bytes without having one: the length must be refused before the IV is
    // used.
    const SlotSKeyOpParams longIv{KV_CIPHER_SM4, 1, SLOT_SKEY_MODE_CBC, 0, 65, {}};
    EXPECT_EQ(driver.SKeyOperationInit(kSlot, kApp, kNoOwner, key.id, &longIv), SLOT_E_INVALID_PARAM);
    EXPECT_EQ(Init(key, 2, true, false), SLOT_E_INVALID_PARAM);
    // The key was imported as SM4, so AES with the same key length is refused.
    EXPECT_EQ(Init({key.id, KV_CIPHER_AES128}, SLOT_SKEY_MODE_ECB, true, false), SLOT_E_BAD_SKEY);
}

TEST_F(SymmetricTest, CreatedKeysLeaveOnlyWrapped) {
    Attach();
    for (const ReferenceKey& recipient : {ReferenceKey::Rsa(1024), ReferenceKey::Sm2()}) {
        const KvKeyRecord pub = recipient.PublicRecord();
        SessionKey key{0, KV_CIPHER_SM4};
        Bytes wrapped(256);
        // Too small for either recipient; an RSA ciphertext of 1024 bits alone takes 128 bytes.
        // The failed call replaces it with the length needed, so the same call then succeeds.
        u32 length = 112;
        const auto create = [&] {
            return driver.SKeyCreate(kSlot, kApp, kNoOwner, key.alg, 0, &pub, wrapped.data(), &length, &key.id);
        };
        EXPECT_EQ(create(), SLOT_E_BUFFER_TOO_SMALL);
        ASSERT_EQ(create(), 0U);
        // The same id for both recipients: neither the failed call nor the destroyed key of the
        // first round may keep an entry occupied.
        EXPECT_EQ(key.id, 2U);
        // The only way to learn the key is to unwrap it with the recipient's private key. An empty
        // value would then fail the comparison below.
        const Bytes secret = recipient.Decrypt(ByteSpan(wrapped).first(length)).value_or(Bytes());
        const Bytes message = RandomBytes(20);
        EXPECT_EQ(Run(key, true, true, {}, message), ReferenceEncrypt(key.alg, secret, {}, message, true));
        // Export wraps the key anew, so the unwrapped keys are compared and not the ciphertexts.
        EXPECT_EQ(recipient.Decrypt(Output(driver.SKeyExport, kApp, kNoOwner, key.id, key.alg, &pub)), secret);

        // Application and owner must both match the key's own. Ids run from 2 to 16, so 17 is not
        // a missing key but a bad handle.
        EXPECT_EQ(driver.SKeyDestroy(kSlot, 0, kNoOwner, key.id), SLOT_E_BAD_SKEY);
        EXPECT_EQ(driver.SKeyDestroy(kSlot, kApp, 1, key.id), SLOT_E_BAD_SKEY);
        EXPECT_EQ(driver.SKeyDestroy(kSlot, kApp, kNoOwner, 17), SLOT_E_BAD_HANDLE);
        EXPECT_EQ(driver.SKeyDestroy(kSlot, kApp, kNoOwner, key.id), 0U);
        EXPECT_EQ(Init(key, SLOT_SKEY_MODE_ECB, true, true), SLOT_E_BAD_SKEY);
    }

    u32 id = 0;
    const auto create = [&] {
        return driver.SKeyCreate(kSlot, kApp, kNoOwner, KV_CIPHER_3DES_3KEY, 0, nullptr, nullptr, nullptr, &id);
    };
    {
        // The random source fails only while this object lives. The failure must not use up an
        // entry, or the 15 keys below would not fit.
        const FakeRandom failing;
        EXPECT_EQ(create(), KV_E_RANDOM_FAILED);
    }
    // Fills the ids 2 to 16; the next call finds no entry left.
    for (int i = 0; i < 15; ++i) EXPECT_EQ(create(), 0U);
    EXPECT_EQ(create(), SLOT_E_NO_FREE_ENTRY);
    // Left running, for the leak check: closing the token frees it.
    EXPECT_EQ(Init({16, KV_CIPHER_3DES_3KEY}, SLOT_SKEY_MODE_ECB, true, true), 0U);
}

TEST_F(SymmetricTest, ImportChecksItsDescription) {
    Attach();
    Login();
    const u32 index = Create("owner");
    // Only the exchange key is made, so the row that names the signing key must end in
    // SLOT_E_NOT_FOUND.
    Generate(index, kExchange);
    struct Case {
        u32 owner, kind, keySpec, alg, keyLen, result;
    };
    // Each bad row differs from a plausible one in a single respect: the key pair, the kind, the
    // length or the algorithm.
    const Case cases[] = {
        {index, SLOT_SKEY_PLAIN, kExchange, KV_CIPHER_SM1, 16, 0},
        {index, SLOT_SKEY_PLAIN, kSign, KV_CIPHER_SM4, 16, SLOT_E_NOT_FOUND},
        {index, SLOT_SKEY_PLAIN, 0, KV_CIPHER_SM4, 16, SLOT_E_INVALID_PARAM},
        {index, SLOT_SKEY_WRAPPED, kExchange, KV_CIPHER_SM4, 16, SLOT_E_INVALID_PARAM},
        {index, SLOT_SKEY_DRIVER, kExchange, KV_CIPHER_SM4, 16, KV_E_BAD_DATA},
        {kNoOwner, SLOT_SKEY_PLAIN, 0, KV_CIPHER_SM4, 200, SLOT_E_INVALID_PARAM},
        {kNoOwner, SLOT_SKEY_PLAIN, 0, KV_CIPHER_RC4, 16, SLOT_E_INVALID_PARAM},
    };
    for (const Case& c : cases) {
        const SlotSKeyInfo info{.kind = c.kind, .wrapKeySpec = c.keySpec, .algorithm = c.alg};
        u32 id = 0;
        // The temporary with the key bytes, all zero, lives until the call has returned.
        EXPECT_EQ(driver.SKeyImport(kSlot, 0, c.owner, &info, Bytes(c.keyLen).data(), c.keyLen, &id), c.result)
            << &c - cases;
    }
}

TEST_F(SymmetricTest, SponsorAndResponderAgreeOnOneKey) {
    const Bytes sponsorId = Hex("A1 A2 A3");
    const Bytes responderId = Hex("B1 B2 B3 B4");
    const Bytes message = RandomBytes(40);
    for (const u16 cos : kBothChannels) {
        Attach({.cosVersion = cos});
        Login();
        const u32 sponsor = Create("sponsor");
        const u32 responder = Create("responder");
        const KvKeyRecord sponsorPub = Generate(sponsor, kExchange);
        const KvKeyRecord responderPub = Generate(responder, kExchange);
        // The signing key is RSA, so the sponsor cannot begin the SM2 agreement with it.
        Generate(sponsor, kSign, 1024);

        KvKeyRecord sponsorTemp{};
        KvKeyRecord responderTemp{};
        u32 agreement = 0;
        // Makes the sponsor's temporary public key and a handle for the unfinished agreement,
        // which the last step needs together with the responder's answer.
        const auto begin = [&](u32 keySpec) {
            return driver.Sm2KeyAgreeGenData(kSlot, kApp, sponsor, keySpec, KV_CIPHER_SM4, 0, sponsorId.data(), 3,
                                             &sponsorTemp, &agreement);
        };
        EXPECT_EQ(begin(kSign), SLOT_E_NOT_FOUND);
        ASSERT_EQ(begin(kExchange), 0U);

        // The responder has what it needs in one call: the sponsor's two public keys and both ids.
        // It returns its own temporary key and already has the session key.
        SessionKey key{0, KV_CIPHER_SM4, responder};
        ASSERT_EQ(
            driver.Sm2KeyAgreeGenDataAndKey(kSlot, kApp, responder, kExchange, key.alg, 0, sponsorId.data(), 3,
                                            responderId.data(), 4, &sponsorPub, &sponsorTemp, &responderTemp, &key.id),
            0U);
        const Bytes ciphertext = Run(key, true, true, {}, message);
        EXPECT_EQ(ciphertext, ReferenceEncrypt(key.alg, card().AgreedKey(), {}, message, true));

        // The sponsor finishes later, with the responder's two public keys. Owner and id now name
        // the sponsor's own entry, and decrypting the responder's ciphertext proves that the two
        // keys are equal.
        key.owner = sponsor;
        ASSERT_EQ(driver.Sm2KeyAgreeGenKey(kSlot, kApp, sponsor, agreement, responderId.data(), 4, &responderPub,
                                           &responderTemp, &key.id),
                  0U);
        EXPECT_EQ(Run(key, false, true, {}, ciphertext), message);
        u32 length = 0;
        // An agreed key may not leave the token: even the question for the wrapped length is
        // refused.
        EXPECT_EQ(driver.SKeyExport(kSlot, kApp, sponsor, key.id, key.alg, &responderPub, nullptr, &length),
                  SLOT_E_NOT_SUPPORTED);
    }
}

TEST_F(SymmetricTest, CardHashesAgreeWithLibcrypto) {
    for (const u16 cos : kBothChannels) {
        Attach({.cosVersion = cos});
        for (const KvHashAlgId id : {KV_HASH_SHA256, KV_HASH_SHA384, KV_HASH_SHA512, KV_HASH_SM3}) {
            // The card methods take only the low byte of the hash id.
            const u32 alg = id & 0xFF;
            for (const u32 tail : {0U, 1500U}) {
                // 2560 bytes are whole blocks for each of these hashes, 40 of 64 bytes or 20 of
                // 128. Final then gets either nothing or 1500 bytes, which end inside a block.
                const Bytes message = RandomBytes(2560 + tail);
                ASSERT_EQ(driver.HashInit(kSlot, alg, nullptr, 0), 0U);
                EXPECT_TRUE(Output(driver.HashUpdate, alg, message.data(), 2560U).empty());
                EXPECT_EQ(Output(driver.HashFinal, alg, message.data() + 2560, tail), ReferenceDigest(id, message));
            }
        }
        EXPECT_EQ(driver.HashInit(kSlot, 16, nullptr, 0), SLOT_E_INVALID_PARAM);
    }
}

}  // namespace
