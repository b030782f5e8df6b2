// Containers, their key pairs and their certificates.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>

#include "common/asn1/key_record.h"
#include "common/byte_cursor.h"
#include "tests/token/driver_test.h"
#include "token/fs/card_files.h"
#include "token/fs/file_system.h"
#include "token/fs/records.h"

namespace {

constexpr u32 kPair = SLOT_PART_PUBLIC | SLOT_PART_PRIVATE;
// The key area has 32 items of this size, and a certificate takes whole ones, so 1025 bytes need
// three.
constexpr size_t kItemSize = 512;

// Sets the driver's answers against the card's own books. TakenSlots and TakenItems read the
// card's bytes anew at each call, so a driver that changed just its image would be caught. A
// container record counts key slots and certificates from 1, with 0 for none, while the bits of
// the two masks count from 0: key slot 1 in a record is bit 0.
class KeyPairTest : public DriverTest {
protected:
    // As the card has them, whatever the image says.
    [[nodiscard]] TokenFsHead CardHead() const { return ByteReader(card().File(sim::kMainFile)).Read<TokenFsHead>(); }
    [[nodiscard]] u32 TakenSlots() const { return CardHead().keySlotBitmap; }
    [[nodiscard]] u32 TakenItems() const { return CardHead().header.keyArea.usedItems; }

    [[nodiscard]] u32 WriteCert(u32 index, u32 keySpec, ByteSpan cert) const {
        return driver.CntWriteCert(kSlot, 0, index, keySpec, cert.data(), Size32(cert));
    }
    [[nodiscard]] Bytes Cert(u32 index, u32 keySpec) const { return Output(driver.CntReadCert, 0U, index, keySpec); }
    [[nodiscard]] u32 Delete(u32 index, u32 what) const { return driver.CntDelete(kSlot, 0, index, what); }

    // The imported pair goes into the exchange entry. `wrapKeySpec` names the container's key that
    // opens the envelope; with 0 it is the temporary key made by GenTempAsymKey.
    [[nodiscard]] u32 Import(u32 index, u32 wrapKeySpec, const ReferenceEnvelope& envelope) const {
        const SlotEnvelopeRecord record = envelope.Record();
        return driver.CntEnvImportAsymKey(kSlot, 0, index, kExchange, wrapKeySpec, &record, nullptr);
    }
    // Writes one half into the exchange entry. A pair takes two calls, and after the first of them
    // the container must no longer show the other half of an older key.
    [[nodiscard]] u32 WriteHalf(u32 index, const ReferenceKey& key, bool privatePart) const {
        const KvKeyRecord record = privatePart ? key.PrivateRecord() : key.PublicRecord();
        return driver.CntWriteKeyPair(kSlot, 0, index, kExchange, &record, privatePart);
    }

    // `final` set to 0 says that more of the message follows in a later call. `raw` set to 1 makes
    // RSA work on a whole block without padding, so the data must be as long as the modulus.
    [[nodiscard]] Bytes Encrypt(u32 index, ByteSpan data, u32 final = 1, u32 raw = 0) const {
        return Output(driver.CntEnc, 0U, index, kExchange, final, raw, data.data(), Size32(data));
    }
    [[nodiscard]] Bytes Decrypt(u32 index, ByteSpan data, u32 final = 1) const {
        return Output(driver.CntDec, 0U, index, kExchange, final, data.data(), Size32(data));
    }

    // Takes every key slot that is left, with containers of two pairs each.
    void FillKeySlots() const {
        // Ends when no further container can be created. The caller's own container must have both
        // its pairs by then, or a slot would stay free and the next new pair would go there
        // instead of replacing the old one.
        u32 other = 0;
        for (u32 filler = 2; driver.CntCreate(kSlot, 0, std::to_string(filler).c_str(), &other) == 0; ++filler) {
            for (const u32 keySpec : {kSign, kExchange}) Generate(other, keySpec);
        }
    }

    // Which command a test refuses: the card's own form of it, and the file that the card has selected.
    using CommandPick = std::function<bool(const Bytes& command, u16 selected)>;

    // Runs `call` with the first command that `pick` takes refused on its way, with the status word `refusal`, so that
    // the card never runs it.
    u32 RunRefusingUnrun(const CommandPick& pick, const Bytes& refusal, const std::function<u32()>& call) {
        // Does not pass the command to the card. That is the difference from a lost answer, where
        // the card has run the command.
        const auto refuse = [&](sim::ByteView) { return refusal; };
        return RunSpoiling(pick, refuse, call);
    }

    // Runs `call` with the answer to the first command that `pick` takes replaced on its way by what `spoil` makes of
    // the command, which the card then has not seen or has run. A first run, on a copy of the card that is then put
    // back, counts the commands up to that one.
    u32 RunSpoiling(const CommandPick& pick, const std::function<Bytes(sim::ByteView command)>& spoil,
                    const std::function<u32()>& call) {
        // The second run finds its target by number, so both runs must send the same commands.
        // That is why both start from the same card contents, a new image and a new login. `call`
        // runs twice, so whatever it changes outside the card is changed twice.
        const Bytes saved = card().Save();
        const auto fresh = [&] {
            EXPECT_TRUE(card().Load(saved));
            Reopen();
            Login();
        };
        fresh();
        size_t count = 0;
        size_t nth = 0;
        u16 selected = 0;
        key().Impersonate([&](sim::ByteView command) {
            ++count;
            // Commands are counted as they are sent, but `pick` judges the card's own record of
            // them. The entries from `traced` on are those that this one command added.
            const size_t traced = trace.size();
            Bytes answer = card().Transmit(command);
            for (size_t i = traced; i < trace.size() && nth == 0; ++i) {
                const Bytes& ran = trace[i];
                // A select command carries the file's id in its sixth and seventh bytes: 00 A4 00
                // 00 02 90 01 selects 0x9001. The id is noted before `pick` is asked, and kept for
                // the commands that follow.
                if (ran.size() >= 7 && ran[1] == 0xA4) selected = static_cast<u16>(ran[5] << 8 | ran[6]);
                if (pick(ran, selected)) nth = count;
            }
            return answer;
        });
        (void)call();
        fresh();
        EXPECT_NE(nth, 0U) << "the call sent no such command";
        // Starts the count again, because `nth` was counted from the first command of `call`.
        count = 0;
        key().Impersonate(
            [&](sim::ByteView command) { return ++count == nth ? spoil(command) : card().Transmit(command); });
        const u32 result = call();
        key().Impersonate(nullptr);
        return result;
    }

    // Changes the first container's record on the card.
    void SpoilRecord(const std::function<void(ContainerRecord&)>& spoil) {
        // The container table begins with the record of index 1, so the container to be spoiled
        // must be the first one created. Reopen at the end makes the driver take the changed
        // record from the card.
        ContainerRecord record{};
        ASSERT_EQ(TokFsFind(fs(), nullptr, kContainerTableFile, nullptr, SLOT_ZONE_PUBLIC), 0U);
        ASSERT_EQ(TokFsRead(fs(), 0, MutableBytesOf(record)), 0U);
        spoil(record);
        ASSERT_EQ(TokFsWrite(fs(), 0, BytesOf(record)), 0U);
        Reopen();
    }
};

TEST_F(KeyPairTest, ContainersAreCreatedFoundListedAndDeleted) {
    Attach();
    const std::string longest(SLOT_MAX_CNT_NAME_LEN, 'n');
    EXPECT_EQ(Create("bank"), 1U);
    EXPECT_EQ(Create(longest), 2U);
    EXPECT_EQ(Create("ban"), 3U);
    // Index 1 becomes a gap, which the container "again" must fill further down, while the others
    // keep their indices.
    EXPECT_EQ(Delete(1, SLOT_DELETE_CONTAINER), 0U);
    Reopen();

    u32 index = 0;
    EXPECT_EQ(driver.CntFind(kSlot, SLOT_APP_DEVICE, longest.c_str(), &index), 0U);
    EXPECT_EQ(index, 2U);
    // A deleted name, an empty one, and one letter more than the longest: these are simply not
    // found. None of them may match a container by a part of its name.
    for (const std::string& name : {std::string("bank"), std::string(), longest + "n"}) {
        EXPECT_EQ(driver.CntFind(kSlot, 0, name.c_str(), &index), SLOT_E_CNT_NOT_FOUND) << name;
    }
    EXPECT_EQ(driver.CntFind(kSlot, 1, "ban", &index), SLOT_E_BAD_HANDLE);
    EXPECT_EQ(driver.CntCreate(kSlot, 0, longest.c_str(), &index), SLOT_E_EXISTS);
    for (const u32 bad : {0U, 1U, 9U}) EXPECT_EQ(driver.GetContainerId(kSlot, 0, bad, &index), SLOT_E_BAD_CNT_INDEX);

    CntInfoRecord info{};
    ASSERT_EQ(driver.CntGetInfo(kSlot, 0, 2, &info), 0U);
    EXPECT_EQ(info.name, longest);
    EXPECT_EQ(info.nameLen, 64U);
    EXPECT_EQ(info.index, 2);

    std::vector<u32> ids(kMaxContainers);
    u32 count = 0;
    ASSERT_EQ(driver.CntList(kSlot, 0, ids.data(), &count), 0U);
    ids.resize(count);
    EXPECT_EQ(ids, (std::vector<u32>{2, 3}));

    // Each name ends with a zero byte, and one more ends the list: 64 + 1 + 3 + 1 + 1 = 70 bytes.
    // The length 6 is given because the text starts with a zero byte, where std::string would
    // otherwise stop.
    const std::string expected = longest + std::string("\0ban\0\0", 6);
    std::string names(expected.size(), 'x');
    u32 length = Size32(names) - 1;
    EXPECT_EQ(driver.CntListName(kSlot, 0, names.data(), &length), SLOT_E_NO_SPACE);
    // A buffer one byte short is refused and `length` stays at 69. Raised by one it is exactly
    // enough.
    EXPECT_EQ(++length, names.size());
    EXPECT_EQ(driver.CntListName(kSlot, 0, names.data(), &length), 0U);
    EXPECT_EQ(names.substr(0, length), expected);

    EXPECT_EQ(Create("again"), 1U);
    for (u32 n = 4; n <= kMaxContainers; ++n) EXPECT_EQ(Create(std::to_string(n)), n);
    EXPECT_EQ(driver.CntCreate(kSlot, 0, "one too many", &index), SLOT_E_NO_FREE_ENTRY);
}

TEST_F(KeyPairTest, GeneratedKeysSignAndDecryptUntilTheyAreDeleted) {
    for (const u16 cos : kBothChannels) {
        Attach({.cosVersion = cos, .fetchSignature = cos == 0x0202});
        Login();
        for (const u32 bits : {kSm2Bits, 1024U, 2048U, 4096U}) {
            if (bits == 4096 && cos == 0x0202) continue;
            SCOPED_TRACE(testing::Message() << bits << " bits, version " << std::hex << cos);
            const u32 index = Create("keys");
            const ReferenceKey key(Generate(index, kExchange, bits));
            const Bytes cert = key.Certificate();
            EXPECT_EQ(WriteCert(index, kExchange, cert), 0U);
            Reopen();

            const CntKeyInfo info = KeyInfo(index, kExchange);
            EXPECT_EQ(info.parts, kPair | SLOT_PART_CERT);
            EXPECT_EQ(info.algorithm, key.IsRsa() ? SLOT_CNT_ALG_RSA : SLOT_CNT_ALG_ECC);
            EXPECT_EQ(info.bits, bits);
            EXPECT_EQ(info.certLen, cert.size());
            EXPECT_EQ(KeyInfo(index, kSign).parts, 0U);
            EXPECT_EQ(Cert(index, kExchange), cert);
            EXPECT_TRUE(SignsAs(index, kExchange, ReferenceKey(PublicKey(index, kExchange))));

            const Bytes message = RandomBytes(40);
            const Bytes plain = Decrypt(index, key.Encrypt(message));
            // RSA gives back the whole block, 128 bytes for 1024 bits, with the message at its
            // end; SM2 gives just the message.
            ASSERT_EQ(plain.size(), key.IsRsa() ? bits / 8 : message.size());
            EXPECT_TRUE(std::ranges::equal(ByteSpan(plain).last(message.size()), message));

            EXPECT_EQ(Delete(index, SLOT_DELETE_CONTAINER), 0U);
            // Deleting the container must remove the private key, clear the certificate's items
            // and free both slot and items. The next key size therefore begins with an empty key
            // store.
            EXPECT_FALSE(card().HasPrivateKey(0));
            EXPECT_EQ(card().File(sim::kKeyAreaFile), Bytes(32 * kItemSize));
            EXPECT_EQ(TakenSlots(), 0U);
            EXPECT_EQ(TakenItems(), 0U);
        }
    }
}

TEST_F(KeyPairTest, ImportedKeysAreTheOnesThatWereSent) {
    const ReferenceKey rsa = ReferenceKey::Rsa(1024);
    const ReferenceKey sm2 = ReferenceKey::Sm2();
    for (const u16 cos : kBothChannels) {
        Attach({.cosVersion = cos});
        Login();
        const u32 index = Create("imports");
        const auto expectHolds = [&](const ReferenceKey& key) {
            EXPECT_EQ(KeyInfo(index, kExchange).parts, kPair);
            EXPECT_TRUE(SignsAs(index, kExchange, key));
            const Bytes message = RandomBytes(24);
            const Bytes ciphertext = Encrypt(index, message);
            // The reference key expects the hash before the encrypted text. With sm2AltOrder at 0
            // the card puts it last, so the ciphertext is rearranged before it is decrypted.
            const bool hashLast = !key.IsRsa() && fs().capsCopy.sm2AltOrder == 0;
            EXPECT_EQ(key.Decrypt(hashLast ? Sm2HashFirst(ciphertext) : ciphertext), message);
            EXPECT_EQ(std::popcount(TakenSlots()), 2) << "the old key's slot is free again";
        };
        // The container has no signature pair yet that could open the envelope.
        EXPECT_EQ(Import(index, kSign, sm2.Envelope(rsa, SLOT_ENVELOPE_SM4)), SLOT_E_BAD_SKEY);

        const ReferenceKey ownSm2(Generate(index, kSign));
        for (const u32 wrapKind : {SLOT_ENVELOPE_SM4, SLOT_ENVELOPE_DIRECT}) {
            EXPECT_EQ(Import(index, kSign, sm2.Envelope(ownSm2, wrapKind)), 0U);
            expectHolds(sm2);
        }
        KvKeyRecord temporary{};
        ASSERT_EQ(driver.GenTempAsymKey(kSlot, SLOT_KEYGEN_RSA, 1024, &temporary), 0U);
        EXPECT_EQ(Import(index, 0, rsa.Envelope(ReferenceKey(temporary), SLOT_ENVELOPE_3DES)), 0U);
        expectHolds(rsa);
        // The key that is replaced opens the envelope.
        EXPECT_EQ(Import(index, kExchange, sm2.Envelope(rsa, SLOT_ENVELOPE_SM4)), 0U);
        expectHolds(sm2);

        // One flipped bit in the wrapped key, then a size class that is refused as a parameter.
        // Both imports have to fail and leave the pair that is in place, which expectHolds checks
        // by using it.
        ReferenceEnvelope bad = rsa.Envelope(ownSm2, SLOT_ENVELOPE_3DES);
        bad.wrappedKey.back() ^= 1;
        EXPECT_NE(Import(index, kSign, bad), 0U);
        bad.sizeClass = 3;
        EXPECT_EQ(Import(index, kSign, bad), SLOT_E_INVALID_PARAM);
        expectHolds(sm2);

        for (const ReferenceKey& key : {rsa, sm2}) {
            EXPECT_EQ(WriteHalf(index, key, false), 0U);
            EXPECT_EQ(KeyInfo(index, kExchange).parts, SLOT_PART_PUBLIC) << "the old private key is not this one's";
            EXPECT_EQ(WriteHalf(index, key, true), 0U);
            expectHolds(key);
        }
        // Half of another key of the same kind does not join the old pair.
        EXPECT_EQ(WriteHalf(index, ownSm2, false), 0U);
        EXPECT_EQ(KeyInfo(index, kExchange).parts, SLOT_PART_PUBLIC);
        EXPECT_EQ(std::popcount(TakenSlots()), 2);
    }
}

TEST_F(KeyPairTest, Rsa4096IsImportedInParts) {
    Attach();
    Login();
    KvKeyRecord key{};
    // The temporary key comes back with its private parts, so it can be wrapped here and imported
    // as if it came from elsewhere.
    ASSERT_EQ(driver.GenTempAsymKey(kSlot, SLOT_KEYGEN_RSA, 4096, &key), 0U);  // quicker than making one here
    Bytes der(4096);
    u32 derLen = Size32(der);
    std::ranges::fill(key.rsa.d, u8{1});  // the card works from the other parts
    ASSERT_EQ(KvKeyRecordToDer(&key, der.data(), &derLen), 0U);
    der.resize(derLen);

    const u32 index = Create("large");
    // The envelope is put together by hand: the signature key wraps a random 16-byte SM4 key, and
    // that key encrypts the DER form of the RSA key.
    const Bytes secret = RandomBytes(16);
    const ReferenceEnvelope envelope{SLOT_ENVELOPE_SM4, SLOT_ENVELOPE_RSA4096,
                                     ReferenceKey(Generate(index, kSign)).Encrypt(secret),
                                     ReferenceEncrypt(KV_CIPHER_SM4, secret, {}, der, true)};
    ASSERT_EQ(Import(index, kSign, envelope), 0U);
    EXPECT_EQ(KeyInfo(index, kExchange).bits, 4096U);
    EXPECT_TRUE(SignsAs(index, kExchange, ReferenceKey(key)));
}

TEST_F(KeyPairTest, SlotsAreChosenByKeySpecWhereTheKeyKeepsThemApart) {
    // The expected values are masks of key slots. The exchange key is made first. Where the slots
    // are shared it takes bit 0 and the signature key bit 1, and the renewed exchange key goes to
    // bit 2, which leaves 0x0006. Where they are kept apart, signature keys start at bit 0 and
    // exchange keys at bit 8, so the renewal leads from 0x0101 to 0x0201.
    struct Case {
        sim::CardOptions card;
        u32 genKeyOption;
        u32 taken;
        u32 afterRenewal;  // of the exchange key
    };
    const Case cases[] = {
        {{}, 0, 0x0003, 0x0006},
        {{.keyOptionWord = false}, 0, 0x0101, 0x0201},
        {{.keyOptionWord = false}, 1, 0x0003, 0x0006},
        {{.productId = 0xD025}, 0, 0x0101, 0x0201},
    };
    for (const Case& c : cases) {
        Attach(c.card);
        Login();
        config.genKeyOption = c.genKeyOption;
        const u32 index = Create("slots");
        for (const u32 keySpec : {kExchange, kSign}) Generate(index, keySpec);
        EXPECT_EQ(TakenSlots(), c.taken);
        // A new pair moves to a free slot of its range, and frees the old one.
        Generate(index, kExchange);
        EXPECT_EQ(TakenSlots(), c.afterRenewal);
    }

    // With half of the slots full, only a key that has one can be made anew.
    config.genKeyOption = 1;
    for (u32 index = 2; index <= 5; ++index) Create(std::to_string(index));
    for (u32 index = 2; index <= 4; ++index) Generate(index, kSign), Generate(index, kExchange);
    // Fills the last of eight slots: one has container 1's signature key, six have the keys of
    // containers 2 to 4. Container 1's exchange key lies at bit 9, outside that half. Container 5
    // finds no place for an exchange pair, but its signature pair can be renewed in the slot it
    // has.
    Generate(5, kSign);
    EXPECT_EQ(TryGenerate(5, kExchange), SLOT_E_NO_FREE_ENTRY);
    EXPECT_EQ(TryGenerate(5, kSign), 0U);
}

TEST_F(KeyPairTest, RefusalOrFailureKeepsTheOldKeyAndItsSlot) {
    Attach({.confirmKeyGeneration = true, .confirmKeyRelease = true});
    Login();
    const u32 index = Create("mine");
    const ReferenceKey key(Generate(index, kExchange));
    const Bytes cert = key.Certificate();
    ASSERT_EQ(WriteCert(index, kExchange, cert), 0U);

    card().SetButton(sim::Button::Refuse);
    // Asks for another kind and size than the old key has, so a record that was changed before the
    // user agreed would show.
    EXPECT_EQ(TryGenerate(index, kExchange, 1024), SLOT_E_CANCELLED);
    EXPECT_EQ(Delete(index, SLOT_DELETE_CONTAINER), SLOT_E_CANCELLED);
    card().SetButton(sim::Button::Timeout);
    EXPECT_EQ(TryGenerate(index, kExchange), SLOT_E_KEY_TIMEOUT);
    // The write of the private half is refused at the selection of its file, whose id starts with
    // 90. The old pair must still be the one that the container names.
    SpoilAnswers("00 A4 00 00 02 90", [](Bytes& answer) { answer = Hex("69 82"); });
    EXPECT_EQ(WriteHalf(index, ReferenceKey::Sm2(), true), CardStatus(Sw::NotLoggedIn));
    StopSpoiling();

    card().SetButton(sim::Button::Approve);
    // If a failed call had freed the old key's slot, this new pair would take it, and the
    // signature check below would fail.
    Generate(Create("next"), kExchange);
    Reopen();
    EXPECT_TRUE(SignsAs(index, kExchange, key));
    EXPECT_EQ(Cert(index, kExchange), cert);
}

// A new pair goes into another slot while one is free, so that the old key outlives an answer that is lost.
TEST_F(KeyPairTest, LostAnswerToANewPairKeepsTheOldKeyWithItsCertificate) {
    Attach();
    Login();
    const u32 index = Create("mine");
    const KvKeyRecord old = Generate(index, kSign);
    const Bytes cert = ReferenceKey(old).Certificate();
    ASSERT_EQ(WriteCert(index, kSign, cert), 0U);

    // The card has made the new pair, and just its answer is replaced by an error. The record must
    // go on naming the old slot, which the new pair did not use.
    SpoilAnswers("80 46", [](Bytes& answer) { answer = Hex("6F 00"); });
    EXPECT_NE(TryGenerate(index, kSign), 0U);
    StopSpoiling();
    Reopen();
    EXPECT_TRUE(SignsAs(index, kSign, ReferenceKey(old)));
    EXPECT_EQ(PublicKey(index, kSign).keyLen, old.keyLen);
    EXPECT_TRUE(std::ranges::equal(BytesOf(PublicKey(index, kSign)), BytesOf(old)));
    EXPECT_EQ(Cert(index, kSign), cert);
}

// With every slot that may serve it taken, the new pair has to replace the old one, and a failure says so.
TEST_F(KeyPairTest, NewPairWithNoOtherSlotFreeReplacesTheOldOneAndSaysWhatWasLost) {
    Attach();
    Login();
    const u32 index = Create("mine");
    Generate(index, kSign);
    Generate(index, kExchange);
    u32 other = 0;
    for (u32 filler = 2; driver.CntCreate(kSlot, 0, std::to_string(filler).c_str(), &other) == 0; ++filler) {
        for (const u32 keySpec : {kSign, kExchange}) Generate(other, keySpec);
    }
    // `other` still holds the last container's index, as the creation that ended the loop failed.
    // The renewal, even with another kind of key, has to make do with the slot that is already the
    // key's own.
    ASSERT_EQ(TryGenerate(other, kSign, 1024), 0U) << "a key that has a slot can still be made anew";
    const KvKeyRecord old = PublicKey(index, kSign);

    // An execution error, which may come when the card has begun to write.
    SpoilAnswers("80 46", [](Bytes& answer) { answer = Hex("65 81"); });
    // No second slot is free, so the new pair had to aim at the old one's slot, and the status 65
    // 81 does not tell what is there now. The driver must stop naming the old pair and say so with
    // an error of its own, not pass the status on.
    EXPECT_EQ(TryGenerate(index, kSign), SLOT_E_OLD_KEY_LOST);
    StopSpoiling();
    Reopen();
    EXPECT_EQ(KeyInfo(index, kSign).parts & kPair, 0U) << "no key is shown that may not be the old one";

    // The container stays usable after the loss: the next generation must succeed and give a key
    // that signs.
    const ReferenceKey renewed(Generate(index, kSign));
    EXPECT_FALSE(std::ranges::equal(BytesOf(PublicKey(index, kSign)), BytesOf(old)));
    EXPECT_TRUE(SignsAs(index, kSign, renewed));
}

// An answer that the key did not seal for the command it ran says nothing of what it wrote: the new pair may be in the
// old one's only slot, and no key is named that may not be the one there.
TEST_F(KeyPairTest, NewPairWhoseSecureAnswerIsSpoiledInItsOnlySlotSaysThatTheOldOneMayBeLost) {
    Attach();
    Login();
    const u32 index = Create("mine");
    const ReferenceKey old(Generate(index, kExchange));
    ASSERT_EQ(WriteCert(index, kExchange, old.Certificate()), 0U);
    Generate(index, kSign);
    FillKeySlots();

    // The second byte of a command is its instruction, and 46 is the generation of a key pair.
    const CommandPick generation = [](const Bytes& command, u16) { return command.at(1) == 0x46; };
    // A sealed answer one block longer: its padding no longer ends in zeros.
    const auto lengthened = [this](sim::ByteView command) {
        Bytes answer = card().Transmit(command);
        // Sixteen bytes go in before the two status bytes. The card has run the command, but its
        // sealed answer no longer holds together, so the driver has to treat the contents of the
        // slot as unknown.
        answer.insert(answer.end() - 2, 16, 0x5A);
        return answer;
    };
    EXPECT_EQ(RunSpoiling(generation, lengthened, [&] { return TryGenerate(index, kExchange); }), SLOT_E_OLD_KEY_LOST);
    Reopen();
    EXPECT_EQ(KeyInfo(index, kExchange).parts & kPair, 0U) << "no key is shown that may not be the old one";
}

// Where the key's answer shows that it did not run the command, it wrote nothing, and the old pair stays named with
// its certificate even though the new one was to take its slot.
TEST_F(KeyPairTest, NewPairThatTheKeyDidNotMakeKeepsTheOldOneInItsOnlySlot) {
    Attach({.confirmKeyGeneration = true});
    Login();
    const u32 index = Create("mine");
    const ReferenceKey old(Generate(index, kSign));
    const Bytes cert = old.Certificate();
    ASSERT_EQ(WriteCert(index, kSign, cert), 0U);
    Generate(index, kExchange);
    FillKeySlots();

    const struct {
        const char* ending;
        std::function<void()> arrange;
        u32 result;
    } endings[] = {
        {"refused on the key", [this] { card().SetButton(sim::Button::Refuse); }, SLOT_E_CANCELLED},
        {"timed out on the key", [this] { card().SetButton(sim::Button::Timeout); }, SLOT_E_KEY_TIMEOUT},
    };
    for (const auto& c : endings) {
        SCOPED_TRACE(c.ending);
        c.arrange();
        EXPECT_EQ(TryGenerate(index, kSign), c.result);
        // Set back at once, because the renewal after the loop needs the user's consent as well.
        card().SetButton(sim::Button::Approve);
        Reopen();
        EXPECT_EQ(KeyInfo(index, kSign).parts & kPair, kPair);
        EXPECT_TRUE(SignsAs(index, kSign, old));
        EXPECT_EQ(Cert(index, kSign), cert);
    }
    // And the slot is still the old key's own, so that the next pair replaces it.
    const ReferenceKey renewed(Generate(index, kSign));
    EXPECT_TRUE(SignsAs(index, kSign, renewed));
}

// By ISO/IEC 7816-4 a checking error leaves the card's memory as it was. A pair that was to replace the old one in its
// only slot, refused so at once, leaves the old one named with its certificate, and the caller learns the refusal.
TEST_F(KeyPairTest, NewPairThatTheKeyRefusedUnrunKeepsTheOldOneInItsOnlySlot) {
    Attach({.confirmKeyGeneration = true});
    Login();
    const u32 index = Create("mine");
    const ReferenceKey old(Generate(index, kExchange));
    const Bytes cert = old.Certificate();
    ASSERT_EQ(WriteCert(index, kExchange, cert), 0U);
    Generate(index, kSign);
    FillKeySlots();
    const Bytes furnished = card().Save();

    const ReferenceKey other = ReferenceKey::Sm2();
    const CommandPick generation = [](const Bytes& command, u16) { return command.at(1) == 0x46; };
    // An update while a key file is selected. The files of both key halves have ids from
    // kPublicKeyFile on, so the updates of the main card file, where the books are kept, go
    // through.
    const CommandPick writeToKeyFile = [](const Bytes& command, u16 selected) {
        return command.at(1) == 0xD6 && selected >= sim::kPublicKeyFile;
    };
    const struct {
        const char* name;
        const CommandPick& command;
        std::function<u32()> run;
    } calls[] = {
        {"generate", generation, [&] { return TryGenerate(index, kExchange); }},
        {"write a public half", writeToKeyFile, [&] { return WriteHalf(index, other, false); }},
        {"write a private half", writeToKeyFile, [&] { return WriteHalf(index, other, true); }},
    };
    for (const auto& c : calls) {
        // These must reach the caller unchanged. With 65 81 the driver has to answer
        // SLOT_E_OLD_KEY_LOST, but here the slot still holds the old pair, and to give that pair
        // up would lose a good key.
        for (const u16 sw : {u16{0x6982}, u16{0x6985}, u16{0x6A84}, u16{0x6F00}}) {
            SCOPED_TRACE(testing::Message() << c.name << ", refused with " << std::hex << sw);
            const Bytes refusal = {static_cast<u8>(sw >> 8), static_cast<u8>(sw)};
            // RunSpoiling leaves the card as its second run left it, so the furnished state is put
            // back for the next case.
            ASSERT_TRUE(card().Load(furnished));
            EXPECT_EQ(RunRefusingUnrun(c.command, refusal, c.run), CardStatus(sw));
            Reopen();
            EXPECT_EQ(KeyInfo(index, kExchange).parts & kPair, kPair);
            EXPECT_TRUE(SignsAs(index, kExchange, old));
            EXPECT_EQ(Cert(index, kExchange), cert);
        }
    }
}

// Whenever the key is pulled, later calls must not be given a slot or an item that a container still names.
TEST_F(KeyPairTest, NoInterruptedChangeLetsLaterOnesOverwriteAKeyOrCertificate) {
    Attach();
    Login();
    // Its key is made before those of "target" and then deleted. The freed slot gives the new pair
    // a place to move to while the old one is still in use.
    const u32 gap = Create("gap");
    const u32 index = Create("target");
    Generate(gap, kSign);
    const ReferenceKey signing(Generate(index, kSign));
    Generate(index, kExchange);
    ASSERT_EQ(Delete(gap, SLOT_DELETE_SIGNATURE | SLOT_DELETE_KEY_PAIR), 0U);

    std::vector<Bytes> states;
    // Keeps the card's contents after the commands that changed them, as if the key had been
    // pulled at that moment. A state equal to the one before is left out, so commands that just
    // read add nothing.
    card().OnTrace([&](const sim::Exchange&) {
        if (Bytes state = card().Save(); states.empty() || state != states.back()) states.push_back(state);
    });
    EXPECT_EQ(TryGenerate(index, kExchange), 0U);  // moves to the free slot
    EXPECT_EQ(Import(index, kSign, ReferenceKey::Sm2().Envelope(signing, SLOT_ENVELOPE_SM4)), 0U);
    EXPECT_EQ(WriteCert(index, kExchange, RandomBytes(700)), 0U);
    EXPECT_EQ(Delete(index, SLOT_DELETE_CONTAINER), 0U);
    card().OnTrace({});
    // Guards against a trace that recorded next to nothing, with which the loop below would pass
    // without having checked much.
    EXPECT_GT(states.size(), 15U);

    for (const Bytes& state : states) {
        ASSERT_TRUE(card().Load(state));
        Reopen();
        Login();
        u32 found = 0;
        // Once the deletion has reached the record, there is no container left to compare.
        if (driver.CntFind(kSlot, 0, "target", &found) != 0) continue;
        const TokenFsHead head = CardHead();
        const ContainerRecord record = fs().image->containers[index - 1];
        for (const CntKeyEntry& entry : {record.signature, record.exchange}) {
            // Slot 3 in the record is bit 2 of the bitmap. A slot or item that the record names
            // but the books call free would be given to the next key or certificate. So the books
            // must be written before the record when something is added, and after it when
            // something is taken away.
            EXPECT_TRUE(entry.keySlot == 0 || (head.keySlotBitmap >> (entry.keySlot - 1) & 1));
            if (entry.certNumber == 0) continue;
            const TokenKeyAreaEntry stored = head.header.keyArea.entries[entry.certNumber - 1];
            EXPECT_TRUE(stored.length == entry.certLen && (stored.itemMask & ~head.header.keyArea.usedItems) == 0);
        }
        EXPECT_EQ(Delete(index, SLOT_DELETE_CONTAINER), 0U) << "what was left half done can be deleted";
    }
}

TEST_F(KeyPairTest, RecordIsReadAgainAfterItsAnswerWasLost) {
    Attach();
    // The write reaches the card, but the driver is told that it failed. The record of index 1
    // therefore exists, and "short" gets index 2 only if the table is read again and not taken
    // from the image as it was before.
    SpoilAnswers("80 D6", [](Bytes& answer) { answer = Hex("6F 00"); });
    u32 index = 0;
    EXPECT_NE(driver.CntCreate(kSlot, 0, "a long name that arrived", &index), 0U);
    StopSpoiling();
    EXPECT_EQ(Create("short"), 2U);
}

// The process dies the moment the card has carried out a command, and leaves the image as it is then.
TEST_F(KeyPairTest, ImageThatADyingProcessLeavesTellsWhatIsOnTheCard) {
    Attach();
    Login();
    // A view of the live image, used both to copy its states away and to put them back. It stays
    // valid because this test does not reopen the token.
    const MutableByteSpan image = ImageBytes(fs(), 0, fs().imageSize);
    std::vector<std::pair<Bytes, Bytes>> deaths;
    card().OnTrace(
        [&](const sim::Exchange&) { deaths.emplace_back(card().Save(), Bytes(image.begin(), image.end())); });
    const u32 index = Create("mine");
    Generate(index, kSign);
    EXPECT_EQ(WriteCert(index, kSign, RandomBytes(700)), 0U);
    const SlotInitInfo erase{.initType = SLOT_INIT_WITH_PIN, .text2 = "246810", .text2Len = 6};
    EXPECT_EQ(driver.InitToken(kSlot, &erase), 0U);
    card().OnTrace({});

    // What the next process would believe. Loading the table first gives the driver the chance to
    // read again what the image does not vouch for; then header and records are copied out. After
    // a reload from the card the same bytes must come out.
    const auto books = [] {
        std::span<ContainerRecord> table;
        EXPECT_EQ(TokLoadContainerTable(fs(), &table), 0U);
        return Join({BytesOf(fs().image->card), BytesOf(fs().image->containers)});
    };
    for (const auto& [contents, left] : deaths) {
        ASSERT_TRUE(card().Load(contents));
        std::ranges::copy(left, image.begin());
        fs().image->selectedFile = 0;  // loading took the card's power
        const Bytes believed = books();
        ASSERT_EQ(TokReloadFs(fs()), 0U);
        EXPECT_TRUE(believed == books());
    }
}

TEST_F(KeyPairTest, KeyFileIsSelectedAgainAfterTheCardLostItsPower) {
    Attach();
    Login();
    const u32 index = Create("mine");
    Generate(index, kSign);
    // Without this the key would be answered from the cache, and no command would be sent.
    TokForgetPublicKey(fs(), 0);
    ASSERT_EQ(driver.SelectFile(kSlot, sim::kPublicKeyFile), 0U);
    card().PowerCycle();
    KvKeyRecord key;
    // The image still has the key file down as selected, so the first read relies on that and
    // fails on the restarted card. The failure must make the driver forget the selection, so that
    // the second read selects the file again and succeeds.
    EXPECT_NE(driver.CntReadPubKey(kSlot, 0, index, kSign, &key), 0U);
    EXPECT_EQ(driver.CntReadPubKey(kSlot, 0, index, kSign, &key), 0U);
}

TEST_F(KeyPairTest, CertificatesFillTheGapsThatOthersLeave) {
    Attach();
    Login();
    const u32 first = Create("first");
    const u32 second = Create("second");
    const Bytes twoItems = RandomBytes(2 * kItemSize);
    // One byte over two items takes a third. The first certificate thus holds items 0 and 1 and
    // the second items 2 to 4, which gives the mask 0x1F.
    const Bytes threeItems = RandomBytes(2 * kItemSize + 1);
    const Bytes scattered = RandomBytes(4 * kItemSize - 9);
    EXPECT_EQ(WriteCert(first, kSign, twoItems), 0U);
    EXPECT_EQ(WriteCert(first, kExchange, threeItems), 0U);
    EXPECT_EQ(TakenItems(), 0x1FU);
    EXPECT_EQ(WriteCert(first, kSign, twoItems), SLOT_E_EXISTS);
    // Needs 28 items, and 32 - 5 = 27 are free.
    EXPECT_EQ(WriteCert(second, kSign, Bytes(27 * kItemSize + 1)), SLOT_E_NO_FREE_ENTRY);

    Generate(first, kSign);
    // Deletes the certificate and keeps the pair, which frees items 0 and 1. The deletion after
    // the next line does the opposite, and must leave items 2 to 4 taken.
    EXPECT_EQ(Delete(first, SLOT_DELETE_SIGNATURE | SLOT_DELETE_CERT), 0U);
    Generate(first, kExchange);
    EXPECT_EQ(Delete(first, SLOT_DELETE_EXCHANGE | SLOT_DELETE_KEY_PAIR), 0U);
    // 2039 bytes take four items: 0 and 1 from the gap, then 5 and 6. With items 2 to 4 still in
    // use the mask is 0x7F, and reading has to join the pieces in the right order.
    EXPECT_EQ(WriteCert(second, kSign, scattered), 0U);
    EXPECT_EQ(TakenItems(), 0x7FU);
    Reopen();
    EXPECT_EQ(KeyInfo(first, kSign).parts, kPair);
    EXPECT_EQ(KeyInfo(first, kExchange).parts, SLOT_PART_CERT);
    EXPECT_EQ(Cert(first, kExchange), threeItems);
    EXPECT_EQ(Cert(second, kSign), scattered);

    Bytes room(scattered.size() - 1);
    u32 length = Size32(room);
    EXPECT_EQ(driver.CntReadCert(kSlot, 0, second, kSign, room.data(), &length), SLOT_E_BUFFER_TOO_SMALL);
    // The refusal also reports the length that is needed, so the caller can try again with enough
    // room.
    EXPECT_EQ(length, scattered.size());
    EXPECT_EQ(driver.CntReadCert(kSlot, 0, first, kSign, nullptr, &length), SLOT_E_NO_CERT);
}

TEST_F(KeyPairTest, OldCardsAreAskedToEraseOnlyKeyAndCertificateTogether) {
    Attach({.cosVersion = 0x0201});
    Login();
    const u32 index = Create("old");
    for (const u32 keySpec : {kSign, kExchange}) Generate(index, keySpec);
    ASSERT_EQ(WriteCert(index, kExchange, RandomBytes(600)), 0U);
    EXPECT_EQ(Delete(index, SLOT_DELETE_CONTAINER), 0U);
    // One erase command, for the exchange key: 8001 and 9001 are the public and private files of
    // slot 1, then come offset and length of the certificate's two items, 0000 with 0200 and 0200
    // with 0200. The signature key in slot 0 has no certificate, and no such command is sent for
    // it.
    EXPECT_EQ(Sent("80 39"), std::vector<Bytes>{Hex("80 39 00 00 0C 8001 9001 0000 0200 0200 0200")});
    EXPECT_EQ(TakenSlots(), 0U);
}

// A published certificate signed with ECDSA on P-384, whose curve its signature does not name.
TEST_F(KeyPairTest, AnEcdsaCertificateHasItsDatesStoredToo) {
    Attach();
    const u32 index = Create("ecdsa");
    ASSERT_EQ(WriteCert(index, kSign, ReadPemCertificate(KV_VECTORS_DIR "/x509/ecdsa_root.pem")), 0U);
    EXPECT_EQ(TokStoreCertValidity(kSlot, index, kSign), 0U);
    EXPECT_NE(CardHead().certInfo[0], 0U);
}

TEST_F(KeyPairTest, ValidityDatesAreStoredOnceAndEightHoursAhead) {
    // The library starts from local time, so these are the instants that have such local times.
    const auto local = [](int year, int month, int day, int hour) {
        std::tm time{.tm_hour = hour, .tm_mday = day, .tm_mon = month - 1, .tm_year = year - 1900, .tm_isdst = -1};
        const std::time_t instant = std::mktime(&time);
        char text[16];
        return std::string(text, std::strftime(text, sizeof(text), "%Y%m%d%H%M%SZ", std::gmtime(&instant)));
    };
    const auto store = [](u32 index, u32 keySpec) { return TokStoreCertValidity(kSlot, index, keySpec); };
    Attach();
    Login();
    const u32 index = Create("dates");
    EXPECT_EQ(store(index, kSign), SLOT_E_NO_CERT);
    const ReferenceCertFields leap{.notBefore = local(2027, 2, 28, 20), .notAfter = local(2028, 2, 28, 20)};
    const ReferenceCertFields newYear{.notBefore = local(2029, 6, 30, 12), .notAfter = local(2029, 12, 31, 20)};
    ASSERT_EQ(WriteCert(index, kSign, ReferenceKey::Rsa(1024).Certificate(leap)), 0U);
    ASSERT_EQ(WriteCert(index, kExchange, ReferenceKey::Sm2().Certificate(newYear)), 0U);
    // The signature certificate comes twice and must still have one entry.
    for (const u32 keySpec : {kSign, kExchange, kSign}) EXPECT_EQ(store(index, keySpec), 0U);

    const auto expectArea = [this](Bytes expected) {
        expected.resize(sizeof(TokenFsHead::certInfo));
        EXPECT_TRUE(std::ranges::equal(CardHead().certInfo, expected));
    };
    // An entry is three bytes and then both dates with eight digits each, 19 bytes together.
    // expectArea fills the rest of the area with zeros, so leftovers behind the last entry would
    // show.
    const Bytes second = Join({Hex("02 11 02"), TextBytes("2029063020300101")});
    expectArea(Join({Hex("01 01 11 01"), TextBytes("2027030120280229"), second}));

    // The dates go with their certificate, and a new one in its place gets its own.
    EXPECT_EQ(Delete(index, SLOT_DELETE_SIGNATURE | SLOT_DELETE_CERT), 0U);
    // The entry behind the deleted one moves up, and a later entry is added at the end.
    expectArea(Join({Hex("01"), second}));
    ASSERT_EQ(WriteCert(index, kSign, ReferenceKey::Rsa(1024).Certificate(newYear)), 0U);
    EXPECT_EQ(store(index, kSign), 0U);
    expectArea(Join({Hex("01"), second, Hex("01 11 01"), TextBytes("2029063020300101")}));
    EXPECT_EQ(Delete(index, SLOT_DELETE_SIGNATURE | SLOT_DELETE_CERT), 0U);

    // A certificate that claims more bytes than were stored.
    ASSERT_EQ(WriteCert(index, kSign, Hex("30 82 7F FF 30 82 7F 00")), 0U);
    EXPECT_EQ(store(index, kSign), KV_E_BAD_DATA);
}

TEST_F(KeyPairTest, Sm2MessagesGoInPartsAndInTheKeysOrder) {
    const ReferenceKey key = ReferenceKey::Sm2();
    const Bytes message = RandomBytes(5000);
    const ByteSpan head = ByteSpan(message).first(128);
    const ByteSpan tail = ByteSpan(message).subspan(128);
    for (const sim::Sm2Order order : {sim::Sm2Order::C1C3C2, sim::Sm2Order::C1C2C3}) {
        Attach({.sm2Order = order});
        Login();
        const u32 index = Create("sm2");
        ASSERT_EQ(WriteHalf(index, key, false) | WriteHalf(index, key, true), 0U);

        u32 length = 0;
        // Without a buffer the call just tells the size: 10 bytes of message and 96 more, 64 for
        // the point and 32 for the hash.
        EXPECT_EQ(driver.CntEnc(kSlot, 0, index, kExchange, 1, 0, message.data(), 10, nullptr, &length), 0U);
        EXPECT_EQ(length, 106U);
        const Bytes whole = Encrypt(index, message);
        EXPECT_EQ(Decrypt(index, whole), message);
        const Bytes start = Decrypt(index, ByteSpan(whole).first(256), 0);
        // Decryption takes parts in both orders. The cut at 256 falls inside the encrypted text,
        // which starts at byte 96 or, with the hash last, at 64.
        EXPECT_EQ(Join({start, Decrypt(index, ByteSpan(whole).subspan(256))}), message);

        const Bytes first = Encrypt(index, head, 0);
        // The hash covers the whole message, so it is known after the last part. Where it comes
        // last, the parts can be given out as they are made. Where it stands before the encrypted
        // text, the second part is refused, and the message has to go in one call.
        if (order == sim::Sm2Order::C1C2C3) {
            EXPECT_EQ(key.Decrypt(Sm2HashFirst(Join({first, Encrypt(index, tail)}))), message);
        } else {
            Bytes out(message.size());
            length = Size32(out);
            EXPECT_EQ(driver.CntEnc(kSlot, 0, index, kExchange, 1, 0, tail.data(), Size32(tail), out.data(), &length),
                      KV_E_NEEDS_ONE_PART);
            EXPECT_EQ(key.Decrypt(Encrypt(index, message)), message);
        }
    }
}

// A part that fails ends its message, so what follows is a message of its own.
TEST_F(KeyPairTest, Sm2MessageEndsWithAPartThatFails) {
    const ReferenceKey key = ReferenceKey::Sm2();
    Attach({.sm2Order = sim::Sm2Order::C1C3C2});
    Login();
    const u32 index = Create("sm2");
    ASSERT_EQ(WriteHalf(index, key, false) | WriteHalf(index, key, true), 0U);
    const Bytes message = RandomBytes(10);

    const Bytes part = RandomBytes(64);
    // 64 bytes of point and 64 of encrypted text; the hash has not come out, as more is to follow.
    EXPECT_EQ(Encrypt(index, part, 0).size(), 128U);
    Bytes out(200);
    // Too small for the answer, but the message stays open, as the caller can repeat the part with
    // more room. The call after it fails for another reason, a middle part of 10 bytes, and that
    // does end the message.
    u32 length = 9;
    EXPECT_EQ(driver.CntEnc(kSlot, 0, index, kExchange, 0, 0, part.data(), 64, out.data(), &length),
              KV_E_BUFFER_TOO_SMALL)
        << "a short buffer is no failure of the part";
    length = Size32(out);
    EXPECT_EQ(driver.CntEnc(kSlot, 0, index, kExchange, 0, 0, message.data(), 10, out.data(), &length),
              KV_E_INVALID_PARAM);
    const Bytes whole = Encrypt(index, message);
    // 106 bytes mean that point and hash are both there. Had the old message gone on, its point
    // would already have been given out.
    EXPECT_EQ(whole.size(), message.size() + 96);
    EXPECT_EQ(key.Decrypt(whole), message);
}

// Each of these makes, writes or ends a private key, which the key refuses without the PIN; nothing is left half done.
TEST_F(KeyPairTest, AKeyThatWantsThePinKeepsEverythingAsItWas) {
    Attach();
    Login();
    const u32 index = Create("kept");
    const ReferenceKey signing(Generate(index, kSign));
    const Bytes cert = RandomBytes(600);
    ASSERT_EQ(WriteCert(index, kSign, cert), 0U);
    const ReferenceKey other = ReferenceKey::Sm2();
    const ReferenceEnvelope envelope = other.Envelope(signing, SLOT_ENVELOPE_SM4);
    card().PowerCycle();  // which ends the login
    // Saved after the power cycle, so that a later difference can come just from the calls below.
    const Bytes before = card().Save();
    const CntKeyInfo signature = KeyInfo(index, kSign);

    const std::pair<const char*, std::function<u32()>> calls[] = {
        {"generate a new pair", [&] { return TryGenerate(index, kExchange); }},
        {"generate over a pair", [&] { return TryGenerate(index, kSign); }},
        {"import", [&] { return Import(index, kSign, envelope); }},
        {"write a private half", [&] { return WriteHalf(index, other, true); }},
        {"delete a pair", [&] { return Delete(index, SLOT_DELETE_SIGNATURE | SLOT_DELETE_KEY_PAIR); }},
        {"delete the container", [&] { return Delete(index, SLOT_DELETE_CONTAINER); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), CardStatus(Sw::NotLoggedIn));
        // The refusal may come after a call has taken several steps, so whatever it wrote before
        // that, such as a slot marked as taken, must not remain on the card.
        EXPECT_EQ(card().Save(), before);
        Reopen();
        const CntKeyInfo now = KeyInfo(index, kSign);
        EXPECT_EQ(std::memcmp(&now, &signature, sizeof(now)), 0);
        EXPECT_EQ(Cert(index, kSign), cert);
        EXPECT_EQ(KeyInfo(index, kExchange).parts, 0U);
    }
    Login();
    EXPECT_TRUE(SignsAs(index, kSign, signing));
}

TEST_F(KeyPairTest, RsaSignsWithEveryHashAndEncryptsRawBlocks) {
    Attach();
    Login();
    const u32 index = Create("rsa");
    const KvKeyRecord pub = Generate(index, kExchange, 1024);
    card().PowerCycle();  // which ends the login
    const Bytes message = RandomBytes(100);
    Bytes out(128);
    u32 length = Size32(out);
    const auto sign = [&](u32 keySpec, KvHashAlgId alg) {
        // Passes the first 32 bytes of the message as the digest, as the error codes checked with
        // this do not depend on its content.
        return driver.CntSignHash(kSlot, 0, index, keySpec, alg, message.data(), 32, 0, out.data(), &length);
    };
    EXPECT_EQ(sign(kExchange, KV_HASH_SHA256), CardStatus(Sw::NotLoggedIn));
    Login();
    EXPECT_EQ(sign(kSign, KV_HASH_SHA256), SLOT_E_NOT_FOUND);
    EXPECT_EQ(sign(kExchange, KV_HASH_SM3), SLOT_E_INVALID_PARAM);

    for (const u32 alg :
         {KV_HASH_MD5, KV_HASH_SHA1, KV_HASH_SHA256, KV_HASH_SHA384, KV_HASH_SHA512, KV_HASH_MD5_SHA1}) {
        const Bytes digest = ReferenceDigest(alg, message);
        const Bytes signature =
            Output(driver.CntSignHash, 0U, index, kExchange, alg, digest.data(), Size32(digest), 0U);
        EXPECT_TRUE(ReferenceKey(pub).VerifiesDigest(alg, digest, signature)) << std::hex << alg;
    }

    // The leading zero byte keeps the number below the 1024-bit modulus, which raw RSA requires.
    const Bytes block = Join({Hex("00"), RandomBytes(127)});
    EXPECT_EQ(Decrypt(index, Encrypt(index, block, 1, 1)), block);
    EXPECT_EQ(driver.CntEnc(kSlot, 0, index, kExchange, 1, 1, block.data(), 127, out.data(), &length),
              SLOT_E_INVALID_PARAM);
    // Nine bytes of data still give a ciphertext as long as the modulus. With one byte too little
    // room the call is refused and reports the 128 that it needs.
    length = 127;
    EXPECT_EQ(driver.CntEnc(kSlot, 0, index, kExchange, 1, 0, block.data(), 9, out.data(), &length),
              KV_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 128U);

    // Neither the command nor the fetch gives a signature.
    SpoilAnswers("80 38", [](Bytes& answer) { answer = Hex("90 00"); });
    EXPECT_EQ(sign(kExchange, KV_HASH_SHA256), COS_E_BAD_ANSWER);
}

TEST_F(KeyPairTest, SignaturesAreVerifiedOnTheComputer) {
    Attach();
    for (const ReferenceKey& key : {ReferenceKey::Rsa(1024), ReferenceKey::Sm2()}) {
        const KvHashAlgId alg = key.IsRsa() ? KV_HASH_SHA256 : KV_HASH_SM3;
        KvKeyRecord pub = key.PublicRecord();
        Bytes digest = RandomBytes(32);
        const Bytes signature = key.SignDigest(alg, digest);
        // `digest` and `pub` are taken by reference, so the changes made between the calls reach
        // the next verification.
        const auto verify = [&](u32 length) {
            return driver.VerifySignHash(kSlot, &pub, alg, digest.data(), Size32(digest), signature.data(), length);
        };
        EXPECT_EQ(verify(Size32(signature)), 0U);
        EXPECT_NE(verify(Size32(signature) - 1), 0U);
        digest[0] ^= 1;
        EXPECT_EQ(verify(Size32(signature)), KV_E_VERIFY_FAILED);
        pub.keyType = KV_CURVE_P256;
        // The digest is still the changed one, so this result shows that the key's type is judged
        // before the signature.
        EXPECT_EQ(verify(Size32(signature)), SLOT_E_NOT_SUPPORTED);
    }
    EXPECT_TRUE(trace.empty());
}

TEST_F(KeyPairTest, KeyTellsWhatItKnowsOfAPair) {
    Attach();
    Login();
    const u32 index = Create("facts");
    ASSERT_EQ(driver.CntGenKey(kSlot, 0, index, kSign, SLOT_KEYGEN_ECC, kSm2Bits, 5), 0U);
    const KvKeyRecord pub = PublicKey(index, kSign);
    // Starts with a value other than the expected 5, so an answer that is not written would show.
    u32 value = 7;
    EXPECT_EQ(driver.CntGetSignModes(kSlot, 0, index, kSign, &value), 0U);
    EXPECT_EQ(value, 5U);

    EXPECT_EQ(driver.CntCheckKeypairMatch(kSlot, 0, index, kExchange, &value), SLOT_E_NOT_FOUND);
    EXPECT_EQ(driver.CntCheckKeypairMatch(kSlot, 0, index, kSign, &value), 0U);
    EXPECT_EQ(value, 1U);
    // Two calls of Sm2() make two different keys, so these halves do not belong together. The
    // check below must report an error and also set the value, which was 1, to 0.
    ASSERT_EQ(WriteHalf(index, ReferenceKey::Sm2(), false) | WriteHalf(index, ReferenceKey::Sm2(), true), 0U);
    EXPECT_NE(driver.CntCheckKeypairMatch(kSlot, 0, index, kExchange, &value), 0U);
    EXPECT_EQ(value, 0U);

    const Bytes data = RandomBytes(50);
    for (const u32 kind : {SLOT_DEVSIGN_DATA, SLOT_DEVSIGN_TWO_HASHES}) {
        SlotDevSignRequest request{.hashAlg = KV_HASH_SM3, .kind = kind, .secondHashAlg = KV_HASH_SHA256};
        request.data = data.data();
        request.dataLen = Size32(data);
        ASSERT_EQ(driver.CntGetDevSignature(kSlot, 0, index, kSign, &request), 0U);
        EXPECT_TRUE(ReferenceKey(pub).VerifiesDigest(KV_HASH_SM3, ReferenceDigest(KV_HASH_SM3, data),
                                                     {request.answer1, request.answer1Len}));
    }
    // The pair's own point, x followed by y. The call compares it with the key in the container:
    // with one bit flipped below, the same request is refused.
    Bytes point = Join({pub.sm2.x, pub.sm2.y});
    SlotDevSignRequest request{.kind = SLOT_DEVSIGN_PUBLIC_KEY, .publicKey = point.data(), .publicKeyLen = 64};
    ASSERT_EQ(driver.CntGetDevSignature(kSlot, 0, index, kSign, &request), 0U);
    EXPECT_EQ(Sent("80 47"), std::vector<Bytes>{Hex("80 47 00 01 03 8000 06")});
    EXPECT_EQ(request.hashAlg, KV_HASH_SM3);
    EXPECT_EQ(request.answer2Len, 64U);
    EXPECT_GT(request.answer3Len, 64U);
    point.back() ^= 1;
    EXPECT_EQ(driver.CntGetDevSignature(kSlot, 0, index, kSign, &request), SLOT_E_INVALID_PARAM);

    // The number of keys, then an index and a key spec for each. The commands must keep the order
    // of the list: 8001 is the exchange key in slot 1, and 8000 the signature key in slot 0.
    const u32 list[] = {2, index, kExchange, index, kSign};
    const SlotPubKeyProtectRequest protect{};
    trace.clear();
    EXPECT_FALSE(Output(driver.CntReadEncryptedPubKey, 0U, +list, &protect).empty());
    EXPECT_EQ(Join({trace.at(1), trace.at(2)}), Hex("80 37 01 00 02 8001  80 37 02 00 02 8000"));
}

TEST_F(KeyPairTest, SpoiledRecordsGetErrors) {
    using Entry = CntKeyEntry;
    // Key and certificate fail apart from each other: an entry with a wrong slot still gives its
    // certificate, and one with a wrong certificate number or length still gives its key.
    struct Case {
        void (*spoil)(Entry&);
        u32 readKey, readCert;
    };
    const Case cases[] = {
        {[](Entry& e) { e.keySlot = 0; }, SLOT_E_NO_KEY_SLOT, 0},
        {[](Entry& e) { e.keySlot = 200; }, SLOT_E_NO_KEY_SLOT, 0},
        {[](Entry& e) { e.algorithm = 0, e.sizeCode = 255; }, SLOT_E_INVALID_PARAM, 0},
        {[](Entry& e) { e.algorithm = 0, e.sizeCode = 4; }, COS_E_BAD_ANSWER, 0},
        {[](Entry& e) { e.certNumber = 0; }, 0, SLOT_E_NO_CERT},
        {[](Entry& e) { e.certNumber = 2; }, 0, SLOT_E_NO_CERT},  // the neighbour's, which is shorter
        {[](Entry& e) { e.certNumber = 3; }, 0, SLOT_E_NO_CERT},
        {[](Entry& e) { e.certNumber = 255; }, 0, SLOT_E_NO_CERT},
        {[](Entry& e) { e.certLen = 601; }, 0, SLOT_E_NO_CERT},
        {[](Entry& e) { e.certLen = 0xFFFFFFFF; }, 0, SLOT_E_NO_CERT},
    };
    Attach();
    Login();
    const u32 index = Create("spoiled");
    Generate(index, kSign);
    ASSERT_EQ(WriteCert(index, kSign, RandomBytes(600)), 0U);
    const u32 neighbour = Create("neighbour");
    const ReferenceKey neighbours(Generate(neighbour, kSign));
    const Bytes neighboursCert = neighbours.Certificate();
    ASSERT_EQ(WriteCert(neighbour, kSign, neighboursCert), 0U);
    const Bytes sound = card().Save();

    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        ASSERT_TRUE(card().Load(sound));
        Reopen();
        // Needed after each load, which takes the card's power and with it the login that the
        // deletion below wants.
        Login();
        SpoilRecord([&](ContainerRecord& record) { c.spoil(record.signature); });
        KvKeyRecord key{};
        EXPECT_EQ(driver.CntReadPubKey(kSlot, 0, index, kSign, &key), c.readKey);
        Bytes cert(4096);
        u32 length = Size32(cert);
        EXPECT_EQ(driver.CntReadCert(kSlot, 0, index, kSign, cert.data(), &length), c.readCert);
        // Whatever it names, deleting it takes only what is its own.
        EXPECT_EQ(Delete(index, SLOT_DELETE_CONTAINER), 0U);
        u32 found = 0;
        EXPECT_EQ(driver.CntFind(kSlot, 0, "spoiled", &found), SLOT_E_CNT_NOT_FOUND);
        Reopen();
        Login();
        EXPECT_TRUE(SignsAs(neighbour, kSign, neighbours));
        EXPECT_EQ(Cert(neighbour, kSign), neighboursCert);
    }
}

TEST_F(KeyPairTest, KeySlotsBeyondTheCacheAreReadEachTime) {
    Attach();
    Login();
    const u32 index = Create("far");
    Generate(index, kSign);
    // The key is in the cache since it was generated, so reading it again must send nothing.
    trace.clear();
    EXPECT_EQ(PublicKey(index, kSign).keyLen, 32U);
    EXPECT_TRUE(trace.empty());

    // The card has no slot 19, and goes on reading slot 0 when its refusal to select that one is hidden.
    const Bytes file = card().File(sim::kPublicKeyFile);
    // Raises the number of key slots, so that number 20 in the record, which is slot 19, passes as
    // valid. SpoilRecord reopens the token, and so the image is made for 20 slots.
    card().WriteFile(sim::kMainFile, offsetof(TokenFsHeader, keySlots), Bytes{20});
    SpoilRecord([](ContainerRecord& record) { record.signature.keySlot = 20; });
    ASSERT_EQ(KeyInfo(index, kSign).parts, kPair);
    ASSERT_EQ(driver.SelectFile(kSlot, sim::kPublicKeyFile), 0U);
    // 8013 is the public file of slot 19, which is 0x13. Two reads of the key must lead to two
    // read commands, as that slot has no place in the cache.
    SpoilAnswers("00 A4 00 00 02 80 13", [](Bytes& answer) { answer = Hex("90 00"); });
    trace.clear();
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(std::ranges::equal(PublicKey(index, kSign).sm2.x, ByteSpan(file).subspan(4, 32)));
    EXPECT_EQ(Sent("80 B0").size(), 2U);
}

}  // namespace
