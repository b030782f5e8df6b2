// The token's description, its initialisation, and the parameters of its device.
#include <cstring>

#include "common/crypto/rsa.h"
#include "tests/support/reference_crypto.h"
#include "tests/support/token_fixture.h"
#include "token/card/status.h"
#include "token/fs/file_system.h"
#include "ui/records.h"

namespace {

class TokenInfoTest : public TokenTest {
protected:
    TokenInfo Info() const {
        TokenInfo info{.cbSize = TOKEN_INFO_SIZE};
        info.cbSize = sizeof(info);
        EXPECT_EQ(driver.GetTokenInfo(kSlot, &info), 0U);
        return info;
    }

    u32 Initialise(u32 type, std::string_view text) const {
        SlotInitInfo info{};
        info.initType = type;
        std::ranges::copy(text, info.text2);
        info.text2Len = Size32(text);
        return driver.InitToken(kSlot, &info);
    }

    static bool HasFile() { return TokFsFind(fs(), nullptr, 1, nullptr, SLOT_ZONE_PUBLIC) == 0; }
    static void MakeFile() { ASSERT_EQ(TokFsCreate(fs(), 1, 10, SLOT_ZONE_PUBLIC, nullptr), 0U); }
};

TEST_F(TokenInfoTest, DescribesTheToken) {
    Attach();
    const TokenInfo info = Info();
    EXPECT_EQ(info.version, 2U);
    EXPECT_EQ(std::string(info.label, info.labelLen), "Simulated key");
    EXPECT_EQ(std::string(info.serial, info.serialLen), card().TokenSerial());
    EXPECT_EQ(std::string(info.issuer, info.issuerLen), "Tavro");
    EXPECT_STRCASEEQ(info.devicePath, rig().DevicePath().c_str());
    EXPECT_EQ(info.hardwareVersion, 0x020100U);
    EXPECT_EQ(std::pair(info.maxPinTries, info.pinTriesLeft), std::pair(6U, 6U));
    EXPECT_EQ(std::pair(info.publicMemory, info.privateMemory), std::pair(32768U + 16384U, 16384U));
    EXPECT_EQ(info.freePublicMemory, 32768U - 5 * 256);
    EXPECT_EQ(info.freeMemory, info.freePublicMemory + 16384);
    EXPECT_EQ(std::pair(info.containerCount, info.maxCertificates), std::pair(8U, 8U));
    EXPECT_EQ(info.flags, TOKEN_FLAG_INITIALISED | TOKEN_FLAG_INITIAL_PIN);
    EXPECT_EQ(info.devAuthAlg, 0x40000U);
    EXPECT_EQ(info.generation, TOKEN_GENERATION_DISPLAY);
    EXPECT_EQ(info.tokenClass, 1U);

    config.serialSource = 0;
    Attach({.productId = 0xD022, .userPin = "246810", .screen = false});
    const TokenInfo other = Info();
    EXPECT_EQ(other.flags, TOKEN_FLAG_INITIALISED | TOKEN_FLAG_MODEL_D022);
    EXPECT_EQ(other.generation, TOKEN_GENERATION_PLAIN);
    Bytes serial = card().ChipSerial();
    while (serial[0] == 0) serial.erase(serial.begin());
    EXPECT_EQ(Hex({other.serial, other.serialLen}), serial);
}

TEST_F(TokenInfoTest, AnyOtherSizeGetsTheShortRecord) {
    Attach();
    TokenInfo info;
    std::memset(&info, 0xEE, sizeof(info));
    info.cbSize = 600;
    ASSERT_EQ(driver.GetTokenInfo(kSlot, &info), 0U);
    EXPECT_EQ(std::pair(info.cbSize, info.version), std::pair(392U, 0U));
    EXPECT_EQ(info.devicePath[259], 0);
    EXPECT_EQ(info.cosType, 0xEEEEEEEEU);
}

TEST_F(TokenInfoTest, UnreadableApplicationRecordIsAnError) {
    Attach();
    SpoilAnswers("80 B0", [](Bytes& answer) { answer = Hex("65 81"); });
    TokenInfo info{.cbSize = TOKEN_INFO_SIZE};
    EXPECT_NE(driver.GetTokenInfo(kSlot, &info), 0U);
    StopSpoiling();
    EXPECT_EQ(Info().containerCount, 8U);
}

TEST_F(TokenInfoTest, LabelHasUpTo32Bytes) {
    Attach();
    const std::string label(33, 'L');
    EXPECT_EQ(driver.ChangeLabel(kSlot, label.data(), 33), SLOT_E_INVALID_PARAM);
    ASSERT_EQ(driver.ChangeLabel(kSlot, label.data(), 32), 0U);
    Reopen();
    Bytes read(32);
    u32 length = 31;
    EXPECT_EQ(TokGetTokenInfoRecord(kSlot, read.data(), &length), KV_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(TokGetTokenInfoRecord(kSlot, read.data(), &length), 0U);
    EXPECT_EQ(read, Bytes(32, 'L'));
}

TEST_F(TokenInfoTest, UnformattedKeyIsInitialisedAndThenHoldsKeys) {
    for (const u16 version : kBothChannels) {
        Attach({.cosVersion = version, .formatted = false});
        TokenLease token;
        ASSERT_EQ(token.Acquire(kSlot), 0U);
        EXPECT_EQ(Info().flags, 0U);
        EXPECT_EQ(driver.ChangeLabel(kSlot, "x", 1), SLOT_E_NOT_FORMATTED);

        ASSERT_EQ(Initialise(SLOT_INIT_WITH_PIN, "246810"), 0U);
        EXPECT_EQ(Info().flags, TOKEN_FLAG_INITIALISED);
        Login("246810");
        u32 index = 0;
        KvKeyRecord key;
        ASSERT_EQ(driver.CntCreate(kSlot, 0, "c", &index), 0U);
        ASSERT_EQ(driver.CntGenKey(kSlot, 0, index, SLOT_KEYSPEC_SIGNATURE, SLOT_KEYGEN_ECC, 256, 0), 0U);
        EXPECT_EQ(driver.CntReadPubKey(kSlot, 0, index, SLOT_KEYSPEC_SIGNATURE, &key), 0U);
    }
}

TEST_F(TokenInfoTest, InitialisationTakesAPinOnlyWhereOneIsMeant) {
    Attach({.userPin = "135790"});
    const std::string initialPin(AsText({config.defaultUserPin, config.defaultUserPinLen}));
    const std::pair<u32, std::string> requests[] = {
        {SLOT_INIT_PLAIN, "a label"}, {2, "246810"}, {SLOT_INIT_WITH_PIN, ""}, {SLOT_INIT_WITH_PIN, initialPin}};
    for (const auto& [type, text] : requests) {
        MakeFile();
        trace.clear();
        ASSERT_EQ(Initialise(type, text), 0U);
        EXPECT_EQ(Sent("80 33 00 00 04 88 02 3E 5D").size(), 1U) << text;
        EXPECT_FALSE(HasFile());
        Login();
    }
}

TEST_F(TokenInfoTest, ImageFollowsTheKeyHoweverInitialisationEnds) {
    // A key asks for its button with either status.
    for (const bool asksAsErase : {false, true}) {
        SCOPED_TRACE(asksAsErase ? "9083" : "9085");
        Attach({.button = sim::Button::Refuse, .confirmInitialisation = true, .initAsksAsErase = asksAsErase});
        MakeFile();
        EXPECT_EQ(Initialise(SLOT_INIT_PLAIN, ""), SLOT_E_CANCELLED);
        EXPECT_TRUE(HasFile());
        card().SetButton(sim::Button::Approve);
        EXPECT_EQ(Initialise(SLOT_INIT_WITH_PIN, "246810"), 0U);
        EXPECT_FALSE(HasFile());
        Login("246810");
    }

    Attach();
    const std::pair<const char*, u32> endings[] = {{"00 63 C5 90 00", SLOT_E_INIT_FAILED},
                                                   {"65 81", CardStatus(0x6581)}};
    for (const auto& [ending, result] : endings) {
        MakeFile();
        SpoilAnswers("80 33 00 00 04 88", [spoiled = Hex(ending)](Bytes& answer) { answer = spoiled; });
        EXPECT_EQ(Initialise(SLOT_INIT_PLAIN, ""), result);
        EXPECT_FALSE(HasFile());
    }
}

TEST_F(TokenInfoTest, RemoteInitialisationIsCheckedAndThenRefused) {
    Attach();
    const SlotInitInfo info{};
    const std::tuple<u32, u32, u32> cases[] = {{0, KV_HASH_SHA256, KV_E_BAD_DATA},
                                               {1, KV_HASH_SHA256, SLOT_E_INVALID_PARAM},
                                               {0, KV_HASH_SM3, SLOT_E_INVALID_PARAM}};
    for (const auto& [kind, hash, result] : cases) {
        const SlotRemoteAuthInfo auth{kind, hash, nullptr, 0, nullptr, 0};
        EXPECT_EQ(driver.InitTokenRemote(kSlot, &auth, &info, 0, 0), result);
    }
}

TEST_F(TokenInfoTest, RandomBytesComeInTheLengthsThatTheKeyGives) {
    Attach();
    const std::pair<u32, std::vector<size_t>> cases[] = {
        {5000, {2, 28, 0, 1}}, {17, {0, 1, 0, 0}}, {16, {0, 0, 1, 0}}, {1, {0, 0, 0, 1}}};
    for (const auto& [length, commands] : cases) {
        trace.clear();
        Bytes random(length);
        ASSERT_EQ(driver.GenRand(kSlot, random.data(), length), 0U);
        EXPECT_EQ((std::vector{Sent("00840000 000800").size(), Sent("00840000 20").size(), Sent("00840000 10").size(),
                               Sent("00840000 08").size()}),
                  commands);
        EXPECT_LE(std::ranges::count(random, 0), 2 + length / 100);
    }
    u8 none = 0;
    EXPECT_EQ(driver.GenRand(kSlot, &none, 0), SLOT_E_INVALID_PARAM);
}

TEST_F(TokenInfoTest, SettingsChangeOnlyWhenTheUserApproves) {
    Attach({.confirmSettings = true});
    const auto current = [&] {
        SlotDeviceParam param{};
        TokenParamBlock block{};
        UiInfoRecord dialog{};
        EXPECT_EQ(driver.GetParam(kSlot, &param), 0U);
        EXPECT_EQ(driver.GetParamEx(kSlot, &block), 0U);
        EXPECT_EQ(driver.GetUiInfo(kSlot, 0, UI_KIND_GET_PIN, &dialog), 0U);
        EXPECT_EQ(u32{dialog.deviceSetting}, param.value != 0);
        return std::pair(param.value, u32{block.signTimeout});
    };
    const auto set = [&](u32 value, u32 seconds) {
        const SlotDeviceParam param{{}, value};
        return std::pair(driver.SetParam(kSlot, &param), driver.Set2GSignTimeOut(kSlot, seconds));
    };
    EXPECT_EQ(set(7, 45), std::pair(0U, 0U));
    EXPECT_EQ(current(), std::pair(7U, 45U));
    EXPECT_EQ(set(0, 60), std::pair(0U, 0U));
    EXPECT_EQ(set(0x101, 0x10001), std::pair(SLOT_E_INVALID_PARAM, SLOT_E_INVALID_PARAM));
    card().SetButton(sim::Button::Refuse);
    EXPECT_EQ(set(3, 10), std::pair(SLOT_E_CANCELLED, SLOT_E_CANCELLED));
    EXPECT_EQ(current(), std::pair(0U, 60U));

    // A key that tells neither.
    Reopen();
    SpoilAnswers("80 33", [](Bytes& answer) {
        if (answer[0] == 0xE1 || answer[0] == 0xD5) answer = Hex("6A 80");
    });
    EXPECT_EQ(current(), std::pair(1U, 300U));
}

TEST_F(TokenInfoTest, ScreenKeepsItsCharacterSetLanguageAndWarning) {
    Attach();
    u32 values[4] = {};
    u32 count = 2;
    EXPECT_EQ(driver.GetLangIdList(kSlot, values, &count), KV_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3U);
    count = 4;
    ASSERT_EQ(driver.GetCharSetList(kSlot, values, &count), 0U);
    ASSERT_EQ(driver.SetCharSet(kSlot, values[3]), 0U);
    ASSERT_EQ(driver.SetLangId(kSlot, 2), 0U);
    EXPECT_EQ(driver.SetLangId(kSlot, 0x101), SLOT_E_INVALID_PARAM);
    ASSERT_EQ(driver.GetCharSet(kSlot, &values[0]), 0U);
    ASSERT_EQ(driver.GetLangId(kSlot, &values[1]), 0U);
    EXPECT_EQ(std::pair(values[0], values[1]), std::pair(3U, 2U));

    ASSERT_EQ(driver.SetWarningMsg(kSlot, "a longer warning"), 0U);
    ASSERT_EQ(driver.SetWarningMsg(kSlot, "short"), 0U);
    char text[6];
    u32 length = sizeof(text);
    ASSERT_EQ(driver.GetWarningMsg(kSlot, text, &length), 0U);
    EXPECT_STREQ(text, "short");
}

TEST_F(TokenInfoTest, RawAnswersKeepToTheCallersBuffer) {
    Attach();
    const Bytes challenge = Hex("00 84 00 00 10");
    for (const u32 secure : {0U, 1U}) {
        Bytes answer(15);
        u32 length = Size32(answer);
        EXPECT_EQ(driver.SendApdu(kSlot, secure, challenge.data(), 5, answer.data(), &length), COS_E_BUFFER_TOO_SMALL);
        answer.resize(length);
        EXPECT_EQ(driver.SendApdu(kSlot, secure, challenge.data(), 5, answer.data(), &length), 0U);
        EXPECT_EQ(length, 16U);
    }
}

TEST_F(TokenInfoTest, DriverWordIsKeptAndShortParametersAreRefused) {
    Attach();
    u32 word = 0xC0FFEE;
    u32 length = 3;
    EXPECT_EQ(driver.SetParamEx(kSlot, SLOT_PARAM_DRIVER_WORD, &word, 3, 0), SLOT_E_INVALID_PARAM);
    EXPECT_EQ(driver.SetParamEx(kSlot, SLOT_PARAM_CERT_VALIDITY, &word, 4, 0), SLOT_E_INVALID_PARAM);
    ASSERT_EQ(driver.SetParamEx(kSlot, SLOT_PARAM_DRIVER_WORD, &word, 4, 0), 0U);
    word = 0;
    EXPECT_EQ(driver.GetParamEx9(kSlot, SLOT_PARAM_DRIVER_WORD, &word, &length, 0), SLOT_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(driver.GetParamEx9(kSlot, SLOT_PARAM_DRIVER_WORD, &word, &length, 0), 0U);
    EXPECT_EQ(word, 0xC0FFEEU);
}

TEST_F(TokenInfoTest, TemporaryKeyPairsAreWhole) {
    Attach();
    Login();
    KvKeyRecord key;
    ASSERT_EQ(driver.GenTempAsymKey(kSlot, SLOT_KEYGEN_RSA, 1024, &key), 0U);
    Bytes block = ReferenceKey(key).Encrypt(TextBytes("secret"));
    const KvRsaBlob& rsa = key.rsa;
    ASSERT_EQ(KvRsaPrivateRaw(128, rsa.n, rsa.p, rsa.q, rsa.dP, rsa.dQ, rsa.qInv, block.data(), block.data()), 0U);
    EXPECT_TRUE(AsText(block).ends_with("secret"));

    ASSERT_EQ(driver.GenTempAsymKey(kSlot, SLOT_KEYGEN_ECC, 256, &key), 0U);
    block = ReferenceKey(key).Encrypt(TextBytes("secret"));
    u32 length = Size32(block);
    EXPECT_EQ(KvSm2Decrypt(key.sm2.d, block.data(), Size32(block), block.data(), &length), 0U);
}

TEST_F(TokenInfoTest, OnlyOneBankUpdatesTheProtectKey) {
    Attach();
    const Bytes key = RandomBytes(16);
    const SlotProtectKeyRequest request{SLOT_PROTECT_KEY_VERSIONED, key.data(), Size32(key)};
    EXPECT_EQ(driver.UpdateProtectKey(kSlot, &request), SLOT_E_NOT_SUPPORTED);

    config.customerCode = kCustomerVelm;
    Attach({.confirmSettings = true});
    SlotProtectKeyInfo before{};
    SlotProtectKeyInfo after{};
    ASSERT_EQ(driver.GetProtectKeyInfo(kSlot, &before), 0U);
    ASSERT_EQ(driver.UpdateProtectKey(kSlot, &request), 0U);
    ASSERT_EQ(driver.GetProtectKeyInfo(kSlot, &after), 0U);
    EXPECT_EQ(card().QuestionCount(), 1U);
    EXPECT_EQ(LoadBe<u32>(after.counter), LoadBe<u32>(before.counter) + 1);
    EXPECT_TRUE(std::ranges::all_of(after.time, [](char c) { return c >= '0' && c <= '9'; }));
}

}  // namespace
