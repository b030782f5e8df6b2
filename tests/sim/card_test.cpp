// The simulated card is the witness of every other test, so it has to be right, and strict.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "build_settings.h"
#include "sim/card/crypto/sm2.h"
#include "tests/sim/card_host.h"

namespace {

using sim::Button;
using sim::Pin;

constexpr u16 kOk = 0x9000;
constexpr std::string_view kTransfer =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><T><D><M><k>To: </k><v>A &amp; B</v></M>"
    "<M><k>Amount: </k><v>9.50</v></M></D><E>not shown</E></T>";

Bytes Pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<u8>(i * 7 + i / 256);
    return bytes;
}

class SimCard : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host.Negotiate()); }

    u16 Status(const Bytes& command) { return host.Secure(command).status; }
    Bytes Data(const Bytes& command) {
        const Answer answer = host.Secure(command);
        EXPECT_EQ(answer.status, kOk);
        return answer.data;
    }
    u16 Verify(std::string_view pin = KV_INITIAL_USER_PIN, u8 reference = 1) {
        return Status(host.VerifyCommand(pin, reference));
    }
    ReferenceKey Generate(u8 size, u8 slot = 0) {
        return PublicKeyOfFile(Data({0x80, 0x46, 0, size, 6, 0x80, slot, 0x90, slot, 0, 7}));
    }
    static Bytes SignDigest(u8 code, const Bytes& digest, u8 slot = 0) {
        return Bytes{0x80, 0x38, 1, code} + Counted(Bytes{0xC0, 2, 0x90, slot, 0xC1} + Counted(digest));
    }
    static Bytes SignData(u8 step, u8 code, const Bytes& state, const Bytes& data) {
        return Bytes{0x80, 0x38, step, code, 0} +
               CountedLong(Hex("C0 02 9000 C1") + Counted(state) + Hex("C2") + CountedLong(data));
    }

    sim::Card card;
    CardHost host{card};
};

TEST(SimCardChannel, ProvesItsIssuerAndKeepsSessionsApart) {
    for (const u16 version : {u16{0x0202}, u16{0x0205}}) {
        sim::Card card({.cosVersion = version});
        CardHost first(card);
        CardHost second(card);
        ASSERT_TRUE(first.Negotiate() && second.Negotiate());
        for (u8 size = 1; size <= 33; ++size) EXPECT_EQ((size % 2 ? first : second).Challenge(size).size(), size);
        card.ForgetSessions();
        EXPECT_EQ(first.Secure(Hex("00 84 00 00 08")).status, 0x6FFB);

        card.SetOptions({.cosVersion = version, .foreignIssuer = true});
        EXPECT_FALSE(first.Negotiate());
    }
}

TEST(SimCardChannel, ContinuesCommandsAndAnswers) {
    sim::Card card({.answerPiece = 100, .pendingResults = true, .envelope = true});
    CardHost host(card);
    const Bytes data = Pattern(293);
    const Bytes write = Hex("80 D6 00 00 00") + CountedLong(data);
    ASSERT_EQ(host.Plain(Hex("00 A4 00 00 02 1000")).status, kOk);
    EXPECT_EQ(host.Plain(write).status, 0x6700);
    for (const Bytes& piece : {Slice(write, 0, 255), Slice(write, 255, 45), Bytes{}}) {
        EXPECT_EQ(host.Plain(Hex("00 C2 00 00") + Counted(piece)).status, kOk);
    }

    EXPECT_EQ(host.Plain(Hex("80 B0 00 00 FA")).status, 0x6AA6);
    EXPECT_EQ(card.Transmit(Hex("00 A6 00 00 08")), Slice(data, 0, 100) + Hex("61 64"));
    EXPECT_EQ(card.Transmit(Hex("00 C0 00 00 64")), Slice(data, 100, 100) + Hex("61 32"));
    EXPECT_EQ(card.Transmit(Hex("00 C0 00 00 32")), Slice(data, 200, 50) + Hex("90 00"));
    EXPECT_EQ(host.Plain(Hex("00 C0 00 00 00")).status, 0x6985);
}

TEST_F(SimCard, RefusesWhatHardwareWould) {
    ASSERT_EQ(Verify(), kOk);
    Generate(0x10);
    card.PowerCycle();
    ASSERT_TRUE(host.Negotiate());
    const struct {
        const char* command;
        u16 plain;
        u16 secure;
    } cases[] = {
        {"80 33", 0x6700, 0x6700},
        {"90 33 00 00", 0x6E00, 0x6E00},
        {"80 99 00 00", 0x6D00, 0x6D00},
        {"00 A4 00 00 03 5B2F", 0x6700, 0x6700},
        {"00 A4 00 00 02 1234", 0x6A82, 0x6A82},
        {"80 B0 00 00 10", 0x6985, 0x6985},  // nothing is selected
        {"00 A4 00 00 02 9000", kOk, kOk},
        {"80 B0 00 00 10", 0x6982, 0x6982},
        {"80 D6 00 00 01 AA", 0x6982, 0x6982},  // no verified PIN
        {"00 A4 00 00 02 5555", kOk, kOk},
        {"80 B0 3F FF 02", 0x6B00, 0x6B00},
        {"80 B0 00 00 00 0401", 0x6700, 0x6700},
        {"80 33 00 00 04 88 02 3E5E", 0x6987, 0x6A80},
        {"80 82 00 01 08 0000000000000000", 0x6987, 0x6985},  // no challenge
        {"80 46 00 20 06 8000 9000 0007", 0x6987, 0x6A86},
        {"80 46 00 10 06 8010 9010 0007", 0x6987, 0x6A82},
        {"80 46 00 10 06 8000 9000 0007", 0x6987, 0x6982},
        {"80 46 03 10 00", 0x6987, 0x6982},
        {"80 39 00 00 04 8000 9000", 0x6987, 0x6982},
        {"80 FA 00 02 00 000F C3 0008 9001 8001 0000 00 00 C1 0001 AA", 0x6987, 0x6982},
        {"80 38 01 7F 07 C0 02 9000 C1 01 AA", 0x6987, 0x6982},
        {"80 38 06 00 01 AA", 0x6987, 0x6985},
        {"80 8A 90 00 01 AA", 0x6987, 0x6982},
        {"80 CC 01 04 11 00 00112233445566778899AABBCCDDEEFF", 0x6A81, 0x6A81},  // SM1
        {"80 CC 04 08 02 00 FF", 0x6A88, 0x6A88},
        {"80 CC 01 08 21 00 00112233445566778899AABBCCDDEEFF 00112233445566778899AABBCCDDEEFF", 0x6700, 0x6700},
        {"80 CC 01 08 19 02 00112233445566778899AABBCCDDEEFF 0011223344556677", 0x6700, 0x6700},
        {"80 CC 01 00 21 02 00112233445566778899AABBCCDDEEFF 00112233445566778899AABBCCDDEEFF", 0x6700, 0x6700},
        {"80 CC 07 C2 01 AA", 0x6985, 0x6985},
    };
    const Bytes before = card.Save();
    for (const auto& test : cases) {
        EXPECT_EQ(host.Plain(Hex(test.command)).status, test.plain) << test.command;
        EXPECT_EQ(Status(Hex(test.command)), test.secure) << test.command;
    }
    EXPECT_EQ(card.Save(), before);
}

TEST_F(SimCard, PinsCountDownBlockAndUnblock) {
    const Bytes verify = host.VerifyCommand(KV_INITIAL_USER_PIN);
    EXPECT_EQ(Status(verify), kOk);
    EXPECT_EQ(Status(verify), 0x6985);  // a replay
    EXPECT_EQ(Status(Hex("80 24 00 01") + host.NewPinData("wrong", "246810", 8)), 0x63C5);
    EXPECT_FALSE(card.Verified(Pin::User));
    EXPECT_EQ(Status(Hex("80 24 00 01") + host.NewPinData(KV_INITIAL_USER_PIN, "246810", 8)), kOk);
    for (int left = 5; left >= 0; --left) EXPECT_EQ(Verify(), 0x63C0 + left);
    EXPECT_EQ(Verify("246810"), 0x63C0);
    EXPECT_EQ(Data(Hex("80 33 00 00 08 B9 06 01 0000000000")), Hex("B9 06 01 00 00 60 01 00"));

    EXPECT_EQ(Status(Hex("80 2C 83 81") + host.NewPinData("wrong", "135790", 16)), 0x63C5);
    EXPECT_EQ(Status(Hex("80 2C 83 81") + host.NewPinData(KV_INITIAL_SO_PIN, "135790", 16)), kOk);
    EXPECT_EQ(Verify("135790"), kOk);
    card.PowerCycle();
    EXPECT_FALSE(card.Verified(Pin::User));
}

TEST_F(SimCard, DeviceKeyChangesOnlyAfterAuthentication) {
    const auto authenticate = [&](const Bytes& key) {
        return Status(Hex("00 82 00 04") +
                      Counted(ReferenceEncrypt(KV_CIPHER_SM4, key, {}, host.Challenge(8) + Bytes(8), false)));
    };
    const Bytes change = Hex("80 12 00 08") + Counted(Pattern(16));
    EXPECT_EQ(Status(change), 0x6982);
    EXPECT_EQ(authenticate(Text(KV_INITIAL_AUTH_KEY)), kOk);
    EXPECT_EQ(Status(change), kOk);
    EXPECT_EQ(authenticate(Text(KV_INITIAL_AUTH_KEY)), 0x63C5);
    EXPECT_EQ(authenticate(Pattern(16)), kOk);
}

TEST_F(SimCard, InitialisationErasesAndFormats) {
    const Bytes fresh = card.File(sim::kMainFile);
    EXPECT_EQ(Slice(fresh, 0x97, 6), Hex("AA 55 08 20 00 02"));
    ASSERT_EQ(Verify(), kOk);
    Generate(0x01);
    card.WriteFile(sim::kMainFile, 0, Bytes(2000, 0xEE));
    card.SetUserPin("246810");
    Data(Hex("80 33 00 00 04 88 02 3E5D"));
    EXPECT_EQ(card.File(sim::kMainFile), fresh);
    EXPECT_FALSE(card.HasPrivateKey(0));
    EXPECT_EQ(Verify(), kOk);

    const Bytes change = Hex("80 24 00 01") + host.NewPinData(KV_INITIAL_USER_PIN, "135790", 8);
    Data(Hex("80 33 00 00") + Counted(Hex("88") + Counted(Hex("3E5D") + CountedLong(change))));
    EXPECT_FALSE(card.Verified(Pin::User));
    EXPECT_EQ(Verify("135790"), kOk);
}

TEST_F(SimCard, SignsAndDecryptsWithRsa) {
    ASSERT_EQ(Verify(), kOk);
    const Bytes message = Pattern(40);
    const KvHashAlgId hashes[] = {KV_HASH_SHA1, KV_HASH_SHA256, KV_HASH_SHA384, KV_HASH_SHA512, KV_HASH_MD5};
    for (const u8 size : Hex("10 30 38")) {
        const ReferenceKey key = Generate(size);
        for (u8 code = 0; code < 5; ++code) {
            const Bytes signature = Data(SignDigest(code, ReferenceDigest(hashes[code], message)));
            EXPECT_TRUE(key.VerifiesMessage(hashes[code], message, signature));
        }
        EXPECT_TRUE(key.VerifiesDigest(KV_HASH_RAW, Pattern(36), Data(SignDigest(5, Pattern(36)))));
        EXPECT_EQ(Status(SignDigest(1, Pattern(20))), 0x6700);
        const Bytes block = Data(Hex("80 8A 90 00 00") + CountedLong(key.Encrypt(message)));
        EXPECT_EQ(Slice(block, block.size() - 41, 41), Hex("00") + message);
    }
    Data(Hex("80 39 00 00 04 8000 9000"));
    EXPECT_EQ(Status(SignDigest(1, Pattern(32))), 0x6A88);
}

TEST_F(SimCard, DecryptsSm2OnlyInItsOwnOrder) {
    ASSERT_EQ(Verify(), kOk);
    const Bytes message = Pattern(200);
    const Bytes hashFirst = Generate(0x01).Encrypt(message);
    const auto step = [](u8 number, const Bytes& data) { return Bytes{0x80, 0x34, number, 0, 0} + CountedLong(data); };
    for (const auto order : {sim::Sm2Order::C1C3C2, sim::Sm2Order::C1C2C3}) {
        card.SetOptions({.sm2Order = order});
        Bytes right = hashFirst;
        Bytes wrong = Sm2HashLast(hashFirst);
        if (order == sim::Sm2Order::C1C2C3) right.swap(wrong);
        EXPECT_EQ(Data(step(3, right + Hex("9000"))), message);
        EXPECT_EQ(Status(step(3, wrong + Hex("9000"))), 0x6A80);

        EXPECT_EQ(Data(step(1, Slice(right, 0, 96) + Hex("9000"))), Bytes{});
        EXPECT_EQ(Data(step(0, Slice(right, 96, 64))), Slice(message, 0, 64));
        EXPECT_EQ(Data(step(0, Slice(right, 160, 64))), Slice(message, 64, 64));
        EXPECT_EQ(Data(step(2, Slice(right, 224, 72))), Slice(message, 128, 72));
    }
}

TEST_F(SimCard, ImportsEnvelopes) {
    const auto import = [&](const char* header, const ReferenceEnvelope& envelope, const Bytes& tail = {}) {
        const Bytes wrapped = envelope.wrappedKey.empty() ? Bytes{} : Hex("C0") + CountedLong(envelope.wrappedKey);
        return Status(Hex("80 FA 00 02 00") + CountedLong(Hex("C3") + CountedLong(Hex(header)) + wrapped + Hex("C1") +
                                                          CountedLong(envelope.encryptedKey) + tail));
    };
    const auto holds = [&](const ReferenceKey& key, u8 code) {
        return Status(Hex("80 37 04 00 04 9001 8001")) == kOk &&
               key.VerifiesDigest(KV_HASH_SHA256, Pattern(32), Data(SignDigest(code, Pattern(32), 1)));
    };
    const ReferenceKey sm2 = ReferenceKey::Sm2();
    ASSERT_EQ(Verify(), kOk);
    const ReferenceKey unwrapping = Generate(0x01);
    const ReferenceEnvelope layered = sm2.Envelope(unwrapping, SLOT_ENVELOPE_SM4);
    card.PowerCycle();
    ASSERT_TRUE(host.Negotiate());
    EXPECT_EQ(import("9001 8001 9000 80 08", layered), 0x6982);
    ASSERT_EQ(Verify(), kOk);
    EXPECT_EQ(import("9001 8001 9000 80 08", layered, Hex("C2") + CountedLong(PointOf(unwrapping))), 0x6A80);
    EXPECT_FALSE(card.HasPrivateKey(1));
    EXPECT_EQ(import("9001 8001 9000 80 08", layered, Hex("C2") + CountedLong(PointOf(sm2))), kOk);
    EXPECT_TRUE(holds(sm2, 7));

    const ReferenceKey rsa = ReferenceKey::Rsa(1024);
    const ReferenceEnvelope temporary = rsa.Envelope(PublicKeyOfFile(Data(Hex("80 46 03 10 00"))), SLOT_ENVELOPE_3DES);
    EXPECT_EQ(import("9001 8001 0000 00 01", temporary), kOk);
    EXPECT_TRUE(holds(rsa, 1));
    EXPECT_EQ(import("9001 8001 0000 00 01", temporary), 0x6985);

    EXPECT_EQ(import("9001 8001 9000 80 00", sm2.Envelope(unwrapping, SLOT_ENVELOPE_DIRECT)), kOk);
    EXPECT_TRUE(holds(sm2, 7));

    const ReferenceKey large = ReferenceKey::Rsa(4096);
    const ReferenceEnvelope parts = large.Envelope(unwrapping, SLOT_ENVELOPE_SM4);
    const Bytes last = Slice(parts.encryptedKey, 1280, parts.encryptedKey.size() - 1280);
    EXPECT_EQ(Status(Hex("80 FA 03 02 00") + CountedLong(last)), 0x6985);
    Data(Hex("80 FA 01 02") + Counted(Hex("C3 0008 9001 8001 9000 02 08 C0") + CountedLong(parts.wrappedKey)));
    Data(Hex("80 FA 02 02 00") + CountedLong(Slice(parts.encryptedKey, 0, 1280)));
    Data(Hex("80 FA 03 02 00") + CountedLong(last));
    EXPECT_TRUE(holds(large, 1));
}

TEST_F(SimCard, VouchesForItsKeys) {
    ASSERT_EQ(Verify(), kOk);
    const ReferenceKey key = Generate(0x10);
    const Bytes publicKey = Slice(card.File(sim::kPublicKeyFile), 0, 136);
    const Bytes certificate = Data(Hex("80 33 00 00 03 FA 01 01"));
    const ReferenceKey device = ReferenceKey::Sm2Public(Slice(certificate, 4, 32), Slice(certificate, 36, 32));
    const auto deviceSigned = [&](const Bytes& message, const Bytes& signature) {
        return device.VerifiesDigest(KV_HASH_SM3, ReferenceDigest(KV_HASH_SM3, message), signature);
    };
    EXPECT_TRUE(deviceSigned(publicKey, Data(Hex("80 47 00 01 03 8000 06"))));

    for (const auto& [header, status] : {std::pair{"C0 0005 00 01 9000 06", 0x6700},
                                         {"C0 0007 00 01 9000 06 7001", 0x6A80},
                                         {"C0 0007 00 01 9000 55 7000", 0x6A86},
                                         {"C0 0008 00 01 9000 06 7000 00", 0x6700},
                                         {"C0 0007 00 01 9000 06 7000", kOk}}) {
        EXPECT_EQ(Status(Hex("80 FB 00 00") + Counted(Hex(header) + Hex("C1 0001 AA C2 0001 BB"))), status) << header;
    }
    const Bytes answer = Data(Hex("80 FB 00 00") + Counted(Hex("C0 0004 00 01 9000 C1 0001 AA C2 0001 BB")));
    EXPECT_TRUE(key.VerifiesMessage(KV_HASH_SHA256, Hex("AA"), Slice(answer, 3, 128)));
    EXPECT_TRUE(deviceSigned(publicKey + Hex("AA BB"), Slice(answer, 134, 64)));
    EXPECT_EQ(Slice(answer, 198, 135), Hex("C2") + CountedLong(certificate));
}

TEST_F(SimCard, ShowsTheTransactionThatItSigns) {
    ASSERT_EQ(Verify(), kOk);
    const ReferenceKey key = Generate(0x01);
    const Bytes message = Text(kTransfer) + Bytes(4000 - kTransfer.size(), ' ');
    EXPECT_EQ(Status(SignData(4, 6, {}, Slice(message, 0, 1889))), 0x6700);
    Data(SignData(4, 6, {}, Slice(message, 0, 1888)));
    Data(Hex("80 38 05 00 00") + CountedLong(Slice(message, 1888, 1984)));
    EXPECT_EQ(Status(Hex("80 38 06 00 00") + CountedLong(Slice(message, 3872, 128))), 0x908A);
    EXPECT_EQ(card.Screen(), "To: A & B\nAmount: 9.50\n");
    EXPECT_TRUE(key.VerifiesMessage(KV_HASH_SM3, message, host.Poll().data));

    Data(Hex("80 36 02 01 01 01"));
    const Bytes gbk = Text("<?xml version='1.0' encoding='GBK'?><t><d><m><k>\xBD\xF0\xB6\xEE</k><v>1</v></m></d></t>");
    EXPECT_EQ(Status(SignData(1, 6, {}, gbk)), 0x908A);
    EXPECT_EQ(card.Screen(), "金额1\n");

    const Bytes cutShort = Text(kTransfer.substr(0, 100));
    EXPECT_TRUE(key.VerifiesMessage(KV_HASH_SM3, cutShort, Data(SignData(1, 6, {}, cutShort))));
    EXPECT_EQ(card.QuestionCount(), 2U);
}

TEST_F(SimCard, FinishesAHashFromTheHostsState) {
    ASSERT_EQ(Verify(), kOk);
    const struct {
        KvHashAlgId hash;
        u8 keySize, code, block;
    } cases[] = {{KV_HASH_SHA1, 0x10, 0, 64},
                 {KV_HASH_SHA256, 0x10, 1, 64},
                 {KV_HASH_SHA512, 0x10, 3, 128},
                 {KV_HASH_MD5, 0x10, 4, 64},
                 {KV_HASH_SM3, 0x01, 6, 64}};
    for (const auto& test : cases) {
        const ReferenceKey key = Generate(test.keySize);
        // After the padding of the empty message, the state is that message's digest.
        const Bytes head = Hex("80") + Bytes(test.block - 1U);
        const Bytes state = ReferenceDigest(test.hash, {});
        const Bytes rest = Text("xyz") + Text(kTransfer);
        EXPECT_EQ(Status(SignData(1, test.code, state, Bytes{0, 0, 0, test.block, 3} + rest)), 0x908A);
        EXPECT_EQ(card.Screen(), "To: A & B\nAmount: 9.50\n");
        EXPECT_TRUE(key.VerifiesDigest(test.hash, ReferenceDigest(test.hash, head + rest), host.Poll().data));
        EXPECT_EQ(Status(SignData(1, test.code, state, Bytes{0, 0, 0, 65, 3} + rest)), 0x6FEB);
    }
}

TEST_F(SimCard, ActsOnlyWhenTheUserApproves) {
    ASSERT_EQ(Verify(), kOk);
    const Bytes generate = Hex("80 46 00 01 06 8000 9000 0007");
    card.SetOptions({.button = Button::None, .pollStatuses = {0x90B3}, .confirmKeyGeneration = true});
    for (const auto& [button, status] : {std::pair{Button::Refuse, 0x6FF8}, {Button::Timeout, 0x6FF9}}) {
        EXPECT_EQ(Status(generate), 0x908B);
        EXPECT_EQ(host.Poll().status, 0x90B3);
        EXPECT_EQ(host.Poll().status, 0x90F0);
        EXPECT_TRUE(card.Press(button));
        EXPECT_EQ(host.Poll().status, status);
    }
    EXPECT_EQ(Status(generate), 0x908B);
    EXPECT_EQ(host.Plain(Hex("80 38 02 00 00")).status, 0x6FFA);
    EXPECT_FALSE(card.Press(Button::Approve));
    EXPECT_EQ(host.Poll().status, 0x6985);
    EXPECT_FALSE(card.HasPrivateKey(0));

    auto user = std::async([&] { return card.AwaitQuestion(std::chrono::minutes(1)) && card.Press(Button::Approve); });
    EXPECT_EQ(Status(generate), 0x908B);
    EXPECT_EQ(host.Poll().status, 0x90B3);
    EXPECT_TRUE(card.Poll(std::chrono::minutes(1)));
    EXPECT_TRUE(user.get());
    EXPECT_TRUE(card.HasPrivateKey(0));
}

TEST_F(SimCard, ChainsCiphersMacsAndHashesAcrossPieces) {
    const Bytes message = Pattern(96);
    const auto run = [&](u8 start, u8 code, const Bytes& parameters, const Bytes& input) {
        const u8 update = start + 1;
        const u8 final = start + 2;
        Data(Bytes{0x80, 0xCC, start, code} + Counted(parameters));
        const Bytes head = Data(Bytes{0x80, 0xCC, update, code} + Counted(Slice(input, 0, 64)));
        return head + Data(Bytes{0x80, 0xCC, final, code} + Counted(Slice(input, 64, 32)));
    };
    const struct {
        KvCipherAlgId cipher;
        u8 code, keySize, block;
    } cases[] = {{KV_CIPHER_3DES_2KEY, 0, 16, 8}, {KV_CIPHER_DES, 1, 8, 8},      {KV_CIPHER_3DES_3KEY, 2, 24, 8},
                 {KV_CIPHER_AES128, 5, 16, 16},   {KV_CIPHER_AES192, 6, 24, 16}, {KV_CIPHER_AES256, 7, 32, 16},
                 {KV_CIPHER_SM4, 8, 16, 16}};
    for (const auto& test : cases) {
        const Bytes key = Pattern(test.keySize);
        const Bytes iv(test.block, 0x5A);
        const Bytes chained = ReferenceEncrypt(test.cipher, key, iv, message, false);
        EXPECT_EQ(run(1, test.code, Hex("00") + key, message), ReferenceEncrypt(test.cipher, key, {}, message, false));
        EXPECT_EQ(run(1, test.code, Hex("02") + key + iv, message), chained);
        EXPECT_EQ(run(1, test.code, Hex("03") + key + iv, chained), message);
        EXPECT_EQ(run(1, test.code, Hex("04") + key + iv, message), Slice(chained, 96U - test.block, test.block));
    }
    u8 code = 0xC2;
    for (const KvHashAlgId hash : {KV_HASH_SHA256, KV_HASH_SHA384, KV_HASH_SHA512, KV_HASH_SM3}) {
        EXPECT_EQ(run(6, code++, {}, message), ReferenceDigest(hash, message));
    }
}

// libcrypto has no SM2 key agreement, so it is held against the example of GB/T 32918.5.
TEST(SimCardAgreement, MatchesThePublishedExample) {
    using namespace sim::chip;
    const Bytes id = Text("1234567812345678");
    const Sm2Party a{Sm2Key(Hex("81EB26E941BB5AF16DF116495F90695272AE2CD63D6C4AE1678418BE48230029")),
                     Sm2Key(Hex("D4DE15474DB74D06491C440D305E012400990F3E390C7E87153C12DB2EA60BB3")), id};
    const Sm2Party b{Sm2Key(Hex("785129917D45A9EA5437A59356B82338EAADDA6CEB199088F14AE10DEFA229B5")),
                     Sm2Key(Hex("7E07124814B309489125EAED101113164EBF0F3458C5BD88335C1F9D596243D6")), id};
    const Bytes key = Hex("6C89347354DE2484C60B4AB1FDE4C6E5");
    EXPECT_EQ(Sm2Agree(a, Sm2Role::Sponsor, {b.key.Point(), b.temporary.Point(), id}, 16), key);
    EXPECT_EQ(Sm2Agree(b, Sm2Role::Responder, {a.key.Point(), a.temporary.Point(), id}, 16), key);
}

TEST_F(SimCard, AgreesOnAKeyWithItself) {
    ASSERT_EQ(Verify(), kOk);
    const Bytes sponsor = PointOf(Generate(0x01, 0));
    const Bytes responder = PointOf(Generate(0x01, 1));
    const Bytes offer = Data(Hex("80 83 00 08 03 9000 41"));
    const Bytes reply = Data(Hex("80 85 00 08") + Counted(Hex("C0 02 9001 C1 40") + sponsor + Hex("C2 40") + offer +
                                                          Hex("C3 01 41 C4 01 42")));
    const Bytes key = card.AgreedKey();
    Data(Hex("80 87 00 08") + Counted(Hex("C0 40") + responder + Hex("C1 40") + Slice(reply, 0, 64) + Hex("C2 01 42")));
    Data(Hex("80 CC 04 08 02 00 FF"));
    EXPECT_EQ(Data(Hex("80 CC 03 08") + Counted(Pattern(16))),
              ReferenceEncrypt(KV_CIPHER_SM4, key, {}, Pattern(16), false));
}

TEST_F(SimCard, CopiesKeepTheContentsButMakeKeysOfTheirOwn) {
    ASSERT_EQ(Verify(), kOk);
    const ReferenceKey key = Generate(0x10);
    card.SetUserPin("246810");
    EXPECT_EQ(Verify(), 0x63C5);
    sim::Card copy({.serial = 2});
    EXPECT_FALSE(copy.Load(Pattern(card.Save().size())));
    ASSERT_TRUE(copy.Load(card.Save()));
    EXPECT_EQ(copy.TriesLeft(Pin::User), 5U);
    CardHost other(copy);
    ASSERT_TRUE(other.Negotiate());
    EXPECT_EQ(other.Secure(other.VerifyCommand("246810")).status, kOk);
    EXPECT_TRUE(key.VerifiesDigest(KV_HASH_SHA1, Pattern(20), other.Secure(SignDigest(0, Pattern(20))).data));

    ASSERT_EQ(host.Secure(host.VerifyCommand("246810")).status, kOk);
    std::set<Bytes> pairs;
    constexpr size_t kMoreThanTheStock = 70;
    for (size_t i = 0; i < kMoreThanTheStock; ++i)
        pairs.insert((i % 2 ? host : other).Secure(Hex("80 46 03 10 00")).data);
    EXPECT_EQ(pairs.size(), kMoreThanTheStock);
}

TEST_F(SimCard, TracesAndSpoilsInsideTheSecureChannel) {
    const Bytes version = Hex("80 33 00 00 04 BD 02 02 01");
    std::vector<Bytes> trace;
    card.OnTrace([&](const sim::Exchange& seen) { trace.emplace_back(seen.command.begin(), seen.command.end()); });
    card.SpoilAnswer(2, [](Bytes& answer) { answer = Hex("EE 90 00"); });
    for (const char* expected : {"BD 02 02 05", "EE", "BD 02 02 05"}) EXPECT_EQ(Data(version), Hex(expected));
    EXPECT_EQ(trace, std::vector(3, version));
}

}  // namespace
