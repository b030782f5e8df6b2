// Devices and their events, handles, PINs, applications, files and containers.
#include <future>

#include "build_settings.h"
#include "tests/skf/skf_fixture.h"
#include "tests/support/slot_caller.h"

using namespace std::literals;

namespace {

class SkfDevice : public SkfTest {
protected:
    // As "name event", or the result.
    std::string NextEvent() {
        char name[16];
        ULONG len = sizeof(name);
        ULONG event = 0;
        const ULONG result = SKF(WaitForDevEvent)(name, &len, &event);
        return result == SAR_OK ? name + " "s + std::to_string(event) : ResultText(result);
    }

    // Makes session keys until there is no room for another.
    std::vector<HANDLE> FillKeyTable() {
        std::vector<HANDLE> keys;
        for (HANDLE made = nullptr; SKF(SetSymmKey)(dev, secret.data(), SGD_SMS4_ECB, &made) == SAR_OK;) {
            keys.push_back(made);
        }
        return keys;
    }

    static constexpr size_t kKeyTableSize = 15;
    const Bytes secret = RandomBytes(16);
};

using SkfToken = OnEachCard<SkfDevice>;
INSTANTIATE_TEST_SUITE_P(, SkfToken, kCardVersions);

TEST_P(SkfToken, KeysAreListedAndFoundByName) {
    EXPECT_EQ(Names(SKF(EnumDev), TRUE), "");
    for (u32 serial = 1; serial <= 10; ++serial) AddKey({.cosVersion = GetParam(), .serial = serial});
    const std::string names = Names(SKF(EnumDev), TRUE);
    ASSERT_EQ(names.size(), 161U);
    EXPECT_EQ(names.substr(128), "KVTOKEN00000009\0KVTOKEN0000000A\0\0"s);

    const struct {
        const char* name;
        u32 connect;
        u32 getState;
        u32 state;
    } cases[] = {
        {"KVTOKEN0000000a", SAR_OK, SAR_OK, DEV_PRESENT_STATE},
        {"KVTOKEN0000000B", SAR_EXT_DEVICE_NOT_FOUND, SAR_OK, DEV_ABSENT_STATE},
        {"KVTOKEN01000001", SAR_EXT_DEVICE_NOT_FOUND, SAR_OK, DEV_ABSENT_STATE},
        {"KVTOKEN000000x1", SAR_OK, SAR_INVALIDPARAMERR, DEV_UNKNOW_STATE},
        {"kvtoken00000001", SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR, DEV_UNKNOW_STATE},
        {"KVTOKEN000000001", SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR, DEV_UNKNOW_STATE},
        {nullptr, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR, DEV_UNKNOW_STATE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "NULL");
        ULONG state = DEV_UNKNOW_STATE;
        EXPECT_RESULT(SKF(ConnectDev)(c.name, &dev), c.connect);
        EXPECT_RESULT(SKF(GetDevState)(c.name, &state), c.getState);
        EXPECT_EQ(state, c.state);
    }
}

TEST_P(SkfToken, DescribesItselfAndTakesCommands) {
    Plug();
    EXPECT_RESULT(SKF(SetLabel)(dev, std::string(33, 'x').c_str()), SAR_NAMELENERR);
    EXPECT_RESULT(SKF(SetLabel)(dev, std::string(20, 'x').c_str()), SAR_INVALIDPARAMERR);
    EXPECT_OK(SKF(SetLabel)(dev, "Household"));

    DEVINFO info;
    std::memset(&info, 0xEE, sizeof(info));
    ASSERT_OK(SKF(GetDevInfo)(dev, &info));
    EXPECT_EQ(info.Version.major, 2);
    EXPECT_STREQ(info.Label, "Household");
    EXPECT_EQ(info.SerialNumber, card().TokenSerial());
    EXPECT_RESULT(info.AlgSymCap & SGD_SMS4_CBC, SGD_SMS4_CBC);
    EXPECT_RESULT(info.AlgAsymCap & (SGD_RSA | SGD_SM2_1), SGD_RSA | SGD_SM2_1);
    EXPECT_RESULT(info.AlgHashCap & (SGD_SM3 | SGD_SHA256), SGD_SM3 | SGD_SHA256);
    EXPECT_RESULT(info.DevAuthAlgId, SGD_SMS4_ECB);
    EXPECT_TRUE(info.FreeSpace > 0 && info.FreeSpace <= info.TotalSpace);
    EXPECT_EQ(Join({info.Reserved}), Bytes(64));

    Bytes answered;
    card().OnTrace([&](const sim::Exchange& exchange) { answered = Join({exchange.answer}); });
    Bytes answer(8);
    ULONG len = Size32(answer);
    EXPECT_OK(SKF(Transmit)(dev, Hex("00 84 00 00 08").data(), 5, answer.data(), &len));
    EXPECT_EQ(Join({answer, Hex("9000")}), answered);
    card().OnTrace(nullptr);
    // A command longer than any that the key takes is not read.
    const size_t sent = key(0).commandCount();
    for (const ULONG longLen : {ULONG{0x10000}, ULONG{0x7FFFFFFF}, ULONG{0xFFFFFFFF}}) {
        EXPECT_RESULT(SKF(Transmit)(dev, Hex("00 84 00 00 08").data(), longLen, answer.data(), &len),
                      SAR_INVALIDPARAMERR);
    }
    EXPECT_EQ(key(0).commandCount(), sent);
}

TEST_P(SkfToken, LockKeepsOtherThreadsOut) {
    Plug();
    const auto lockElsewhere = [&] {
        const auto tryLock = [&] {
            const ULONG result = SKF(LockDev)(dev, 0);
            return result == SAR_OK ? SKF(UnlockDev)(dev) : result;
        };
        return std::async(std::launch::async, tryLock).get();
    };
    ASSERT_OK(SKF(LockDev)(dev, 0));
    EXPECT_RESULT(SKF(GetDevInfo)(dev, nullptr), SAR_INVALIDPARAMERR);
    EXPECT_RESULT(lockElsewhere(), SAR_FAIL);
    EXPECT_OK(SKF(UnlockDev)(dev));
    EXPECT_OK(lockElsewhere());
}

TEST_P(SkfToken, ADisconnectGivesBackTheLocksOfItsHandle) {
    Plug();
    const DEVHANDLE spare = Connect();
    ASSERT_OK(SKF(LockDev)(dev, 0));
    ASSERT_OK(SKF(LockDev)(dev, 0));
    EXPECT_OK(SKF(DisConnectDev)(dev));
    auto elsewhere = std::async(std::launch::async, [&]() -> ULONG {
        KV_TRY(SKF(LockDev)(spare, 0));
        KV_TRY(SKF(UnlockDev)(spare));
        DEVHANDLE mine = nullptr;
        return SKF(ConnectDev)(NameOf(1).c_str(), &mine);
    });
    EXPECT_OK(elsewhere.get());
    EXPECT_RESULT(SKF(UnlockDev)(dev), SAR_INVALIDHANDLEERR);
}

TEST_P(SkfToken, WaitSeesKeysComeAndGoAndCanBeCancelled) {
    char name[15];
    ULONG len = sizeof(name);
    ULONG event = 1;
    EXPECT_RESULT(SKF(WaitForDevEvent)(name, &len, &event), SAR_BUFFER_TOO_SMALL);
    EXPECT_OK(SKF(WaitForDevEvent)(nullptr, &len, &event));
    EXPECT_EQ(len, 16U);
    EXPECT_OK(SKF(CancelWaitForDevEvent)());  // with nobody waiting, this is not remembered

    sim::Key& usb = AddKey({.cosVersion = GetParam()});
    EXPECT_EQ(NextEvent(), "KVTOKEN00000001 1");
    auto waiting = std::async(std::launch::async, [&] { return NextEvent(); });
    usb.Pull();
    EXPECT_EQ(waiting.get(), "KVTOKEN00000001 2");

    // A cancel counts only while a wait runs. One ends one wait at once, and leaves nothing for the next.
    waiting = std::async(std::launch::async, [&] { return NextEvent(); });
    while (waiting.wait_for(1s) != std::future_status::ready) EXPECT_OK(SKF(CancelWaitForDevEvent)());
    EXPECT_EQ(waiting.get(), ResultText(SAR_NOT_EVENTERR));
    usb.Plug();
    EXPECT_EQ(NextEvent(), "KVTOKEN00000001 1");
}

#ifndef _WIN32  // 65 attaches are slow under emulation
TEST_F(SkfDevice, OnlyTheNewestEventsAreKept) {
    sim::Key& usb = AddKey();
    Names(SKF_EnumDev, TRUE);
    for (int round = 0; round < 64; ++round) {
        usb.Pull();
        Names(SKF_EnumDev, TRUE);
        usb.Plug();
        Names(SKF_EnumDev, TRUE);
    }
    for (int round = 0; round < 64; ++round) {
        ASSERT_EQ(NextEvent(), "KVTOKEN00000001 2");
        ASSERT_EQ(NextEvent(), "KVTOKEN00000001 1");
    }
}
#endif

TEST_P(SkfToken, HandlesFromBeforeAReplugAreRefusedAndCloseWithoutHarm) {
    PlugAndLogIn();
    const DEVHANDLE oldDev = dev;
    const DEVHANDLE spare = Connect();
    const HANDLE oldKey = SetKey(RandomBytes(16), SGD_SMS4_CBC);
    SetKey(RandomBytes(16), SGD_SMS4_CBC);  // goes with its device
    HANDLE oldHash = nullptr;
    EXPECT_OK(SKF(DigestInit)(dev, SGD_SM3, nullptr, nullptr, 0, &oldHash));
    EXPECT_EQ(NextEvent(), "KVTOKEN00000001 1");

    key(0).Pull();
    EXPECT_EQ(NextEvent(), "KVTOKEN00000001 2");
    ULONG type = 0;
    EXPECT_RESULT(SKF(GetContainerType)(cnt, &type), SAR_FAIL);
    EXPECT_OK(SKF(DisConnectDev)(spare));
    key(0).Plug();
    EXPECT_EQ(NextEvent(), "KVTOKEN00000001 1");

    // These get the ids that the old keys had.
    dev = Connect();
    const std::vector<HANDLE> newKeys = FillKeyTable();
    u8 random = 0;
    EXPECT_RESULT(SKF(GenRandom)(oldDev, &random, 1), SAR_DEVICE_REMOVED);
    EXPECT_RESULT(SKF(ClearSecureState)(app), SAR_DEVICE_REMOVED);
    EXPECT_RESULT(SKF(GetContainerType)(cnt, &type), SAR_DEVICE_REMOVED);
    EXPECT_RESULT(SKF(EncryptInit)(oldKey, {}), SAR_DEVICE_REMOVED);
    EXPECT_RESULT(SKF(DigestUpdate)(oldHash, &random, 1), SAR_DEVICE_REMOVED);

    EXPECT_OK(SKF(CloseHandle)(oldKey));
    EXPECT_OK(SKF(CloseHandle)(oldHash));
    EXPECT_OK(SKF(CloseContainer)(cnt));
    EXPECT_OK(SKF(CloseApplication)(app));
    EXPECT_OK(SKF(DisConnectDev)(oldDev));
    EXPECT_EQ(newKeys.size(), kKeyTableSize);
    for (const HANDLE newKey : newKeys) EXPECT_OK(SKF(DecryptInit)(newKey, {}));
}

// Nothing lists the slots after the pull, so the library has not yet seen the key go: what it knows of the key must
// still not answer for it.
TEST_F(SkfDevice, NoHandleAnswersForAKeyThatIsOut) {
    PlugAndLogIn();
    const ECCPUBLICKEYBLOB signer = EccBlob(GenerateSm2());
    ASSERT_OK(SKF(CreateFile)(app, "notes", 16, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT));
    ASSERT_OK(SKF(WriteFile)(app, "notes", 0, secret.data(), 16));
    HANDLE hash = nullptr;
    ASSERT_OK(SKF(DigestInit)(dev, SGD_SM3, &signer, secret.data(), 16, &hash));
    const HANDLE sessionKey = SetKey(secret, SGD_SMS4_ECB);
    const BLOCKCIPHERPARAM param{};
    HANDLE mac = nullptr;
    ASSERT_OK(SKF(MacInit)(SetKey(secret, SGD_SMS4_MAC), &param, &mac));

    const SlotCaller api(EntryPoint());
    const SlotId slot = 1;
    SlotAppHandle slotApp = 0;
    SlotCntHandle slotCnt = 0;
    SlotHashHandle slotHash = 0;
    ASSERT_OK(api.SlotAppOpen(slot, kDefaultApplication, &slotApp));
    ASSERT_OK(api.SlotCntFind(slotApp, "first", &slotCnt));
    ASSERT_OK(api.SlotHashInit(slot, SLOT_HASH_SM3, &slotHash));

    key(0).Pull();
    Bytes out(256);
    ULONG len = 0;
    ULONG word = 0;
    BOOL flag = FALSE;
    DEVINFO info{};
    ECCSIGNATUREBLOB signature{};
    u32 count = 0;
    std::array<u32, 3> words{};
    CntInfoRecord cntInfo{};
    TokenInfo tokenInfo{.cbSize = TOKEN_INFO_SIZE};
    const struct {
        const char* call;
        std::function<u32()> run;
        u32 expected;
    } cases[] = {
        {"SKF_GetDevInfo", [&] { return SKF(GetDevInfo)(dev, &info); }, SAR_FAIL},
        {"SKF_EnumApplication", [&] { return SKF(EnumApplication)(dev, nullptr, &(len = 0)); }, SAR_FAIL},
        {"SKF_GenRandom", [&] { return SKF(GenRandom)(dev, out.data(), 8); }, SAR_FAIL},
        {"SKF_GetPINInfo", [&] { return SKF(GetPINInfo)(app, USER_TYPE, &word, &word, &flag); }, SAR_FAIL},
        {"SKF_ReadFile", [&] { return SKF(ReadFile)(app, "notes", 0, 16, out.data(), &(len = 256)); }, SAR_FAIL},
        {"SKF_EnumFiles", [&] { return SKF(EnumFiles)(app, nullptr, &(len = 0)); }, SAR_FAIL},
        {"SKF_EnumContainer", [&] { return SKF(EnumContainer)(app, nullptr, &(len = 0)); }, SAR_FAIL},
        {"SKF_GetContainerType", [&] { return SKF(GetContainerType)(cnt, &word); }, SAR_FAIL},
        {"SKF_ExportPublicKey", [&] { return SKF(ExportPublicKey)(cnt, TRUE, out.data(), &(len = 256)); }, SAR_FAIL},
        {"SKF_ECCSignData", [&] { return SKF(ECCSignData)(cnt, secret.data(), 32, &signature); }, SAR_FAIL},
        {"SKF_DigestUpdate", [&] { return SKF(DigestUpdate)(hash, secret.data(), 16); }, SAR_FAIL},
        {"SKF_EncryptInit", [&] { return SKF(EncryptInit)(sessionKey, {}); }, SAR_FAIL},
        {"SKF_MacUpdate", [&] { return SKF(MacUpdate)(mac, secret.data(), 16); }, SAR_FAIL},
        {"SlotGetTokenInfo", [&] { return api.SlotGetTokenInfo(slot, &tokenInfo); }, DEV_E_DEVICE_ABSENT},
        {"SlotGetPinInfo", [&] { return api.SlotGetPinInfo(slotApp, SLOT_PIN_USER, &words[0], &words[1], &words[2]); },
         DEV_E_DEVICE_ABSENT},
        {"SlotCntList", [&] { return api.SlotCntList(slotApp, nullptr, &(count = 0)); }, DEV_E_DEVICE_ABSENT},
        {"SlotCntGetInfo", [&] { return api.SlotCntGetInfo(slotCnt, &cntInfo); }, DEV_E_DEVICE_ABSENT},
        {"SlotHashData", [&] { return api.SlotHashData(slotHash, secret.data(), 16, 0); }, DEV_E_DEVICE_ABSENT},
        {"SlotLock", [&] { return api.SlotLock(slot); }, DEV_E_DEVICE_ABSENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_RESULT(c.run(), c.expected);
    }
    // The handles can still be closed.
    for (const HANDLE handle : {hash, sessionKey, mac}) EXPECT_OK(SKF(CloseHandle)(handle));
    EXPECT_OK(SKF(CloseContainer)(cnt));
    EXPECT_OK(SKF(CloseApplication)(app));
    EXPECT_OK(SKF(DisConnectDev)(dev));
}

// The lock that a handle gave back while its key was out, before or after a listing noticed, is not given back a
// second time from a lock of the same thread on the key that came back.
TEST_F(SkfDevice, ALockGivenBackWhileTheKeyIsOutStaysGivenBack) {
    Plug();
    const SlotCaller api(EntryPoint());
    for (const bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "listed" : "not listed");
        const DEVHANDLE before = dev;
        ASSERT_OK(SKF(LockDev)(before, 0));
        key(0).Pull();
        if (listed) Names(SKF(EnumDev), TRUE);
        EXPECT_OK(SKF(UnlockDev)(before));
        key(0).Plug();
        Names(SKF(EnumDev), TRUE);

        dev = Connect();
        ASSERT_OK(SKF(LockDev)(dev, 0));
        EXPECT_OK(SKF(DisConnectDev)(before));
        EXPECT_FALSE(api.IsFree(1));
        EXPECT_OK(SKF(UnlockDev)(dev));
        EXPECT_TRUE(api.IsFree(1));
    }
}

TEST_F(SkfDevice, ClosingAnOwnerClosesWhatItOwnsAndNothingElse) {
    EXPECT_RESULT(SKF(CloseHandle)(reinterpret_cast<HANDLE>(0x04000001)), SAR_INVALIDHANDLEERR);
    PlugAndLogIn();
    const RSAPUBLICKEYBLOB bank = RsaBlob(ReferenceKey::Rsa(1024));
    const auto containerKey = [&] {
        Bytes wrapped(128);
        ULONG len = Size32(wrapped);
        HANDLE made = nullptr;
        EXPECT_OK(SKF(RSAExportSessionKey)(cnt, SGD_SMS4_ECB, &bank, wrapped.data(), &len, &made));
        return made;
    };
    const BLOCKCIPHERPARAM param{};
    HANDLE mac = nullptr;
    HANDLE hash = nullptr;
    const HANDLE first = containerKey();
    EXPECT_OK(SKF(MacInit)(first, &param, &mac));
    EXPECT_OK(SKF(DigestInit)(dev, SGD_SM3, nullptr, nullptr, 0, &hash));
    for (const HANDLE other : {dev, app, cnt, HANDLE{}, reinterpret_cast<HANDLE>(0x07000001)}) {
        EXPECT_RESULT(SKF(CloseHandle)(other), SAR_INVALIDHANDLEERR);
    }
    EXPECT_RESULT(SKF(MacUpdate)(first, secret.data(), 16), SAR_INVALIDHANDLEERR);
    EXPECT_RESULT(SKF(CloseContainer)(app), SAR_INVALIDHANDLEERR);

    EXPECT_OK(SKF(CloseContainer)(cnt));
    EXPECT_RESULT(SKF(CloseHandle)(first), SAR_INVALIDHANDLEERR);
    EXPECT_RESULT(SKF(CloseHandle)(mac), SAR_INVALIDHANDLEERR);
    EXPECT_OK(SKF(OpenContainer)(app, "first", &cnt));
    containerKey();
    EXPECT_OK(SKF(CloseApplication)(app));
    EXPECT_RESULT(SKF(CloseContainer)(cnt), SAR_INVALIDHANDLEERR);
    EXPECT_OK(SKF(DigestUpdate)(hash, secret.data(), 16));
    EXPECT_EQ(FillKeyTable().size(), kKeyTableSize);

    const DEVHANDLE second = Connect();
    EXPECT_OK(SKF(DisConnectDev)(dev));
    EXPECT_RESULT(SKF(CloseHandle)(hash), SAR_INVALIDHANDLEERR);
    EXPECT_RESULT(SKF(DisConnectDev)(dev), SAR_INVALIDHANDLEERR);
    dev = second;
    EXPECT_EQ(FillKeyTable().size(), kKeyTableSize);
}

#ifndef _WIN32  // a caller cannot count the Slot layer's hashes
TEST_F(SkfDevice, NoHashIsLeftBehind) {
    PlugAndLogIn();
    const ECCPUBLICKEYBLOB signer = EccBlob(GenerateSm2());
    static std::vector<SlotHashHandle> made;
    static decltype(SlotClientList.SlotHashInit) real;
    real = std::exchange(SlotClientList.SlotHashInit, [](SlotId slot, u32 alg, SlotHashHandle* out) {
        const u32 result = real(slot, alg, out);
        made.push_back(*out);
        return result;
    });

    HANDLE hash = nullptr;
    EXPECT_OK(SKF_DigestInit(dev, SGD_SHA1, nullptr, nullptr, 0, &hash));
    EXPECT_OK(SKF_CloseHandle(hash));
    EXPECT_OK(SKF_DigestInit(dev, SGD_SM3, &signer, secret.data(), 0, &hash));
    const Bytes digest = Output(SKF_Digest, hash, secret);
    ECCSIGNATUREBLOB signature{};
    EXPECT_NE(SKF_ECCVerify(dev, &signer, digest.data(), Size32(digest), &signature), SAR_OK);
    EXPECT_OK(SKF_ECCSignData(cnt, digest.data(), Size32(digest), &signature));
    EXPECT_OK(SKF_ECCSignHash(cnt, TRUE, hash, &signature));
    EXPECT_OK(SKF_DisConnectDev(dev));

    EXPECT_FALSE(made.empty());
    for (const SlotHashHandle left : std::exchange(made, {}))
        EXPECT_RESULT(CallSlotHashRelease(left), SLOT_E_BAD_HANDLE);
}
#endif

#ifndef _WIN32  // the library wraps the key itself, so only its insides can spoil the wrapping
TEST_F(SkfDevice, AWrappedKeyThatCannotBeHandedOutLeavesNoKeyBehind) {
    PlugAndLogIn();
    static decltype(SlotClientList.SlotSKeyCreate) real;
    real = std::exchange(SlotClientList.SlotSKeyCreate,
                         [](SlotCntHandle container, KvCipherAlgId algorithm, u32 mode, const KvKeyRecord* wrapKey,
                            u8* wrapped, u32* wrappedLen, SlotSKeyHandle* out) {
                             const u32 result = real(container, algorithm, mode, wrapKey, wrapped, wrappedLen, out);
                             *wrappedLen = 96;  // C1 and C3, and no key
                             return result;
                         });
    const ECCPUBLICKEYBLOB bank = EccBlob(ReferenceKey::Sm2());
    Bytes wrapped(kCipherHeaderSize + 16);
    HANDLE made = nullptr;
    for (size_t round = 0; round <= kKeyTableSize; ++round) {
        EXPECT_RESULT(SKF_ECCExportSessionKey(cnt, SGD_SMS4_ECB, &bank, As<ECCCIPHERBLOB>(wrapped), &made),
                      SAR_INVALIDPARAMERR);
    }
    SlotClientList.SlotSKeyCreate = real;
    EXPECT_EQ(made, nullptr);
    EXPECT_OK(SKF_ECCExportSessionKey(cnt, SGD_SMS4_ECB, &bank, As<ECCCIPHERBLOB>(wrapped), &made));
}
#endif

TEST_P(SkfToken, AThousandConnectionsUseNothingUp) {
    Plug();
    for (int round = 0; round < 1000 && !HasFailure(); ++round) {
        SetKey(secret, SGD_SMS4_CBC);
        EXPECT_OK(SKF(DisConnectDev)(dev));
        dev = Connect();
    }
    EXPECT_EQ(FillKeyTable().size(), kKeyTableSize);
}

TEST_P(SkfToken, WrongPinsCountDownAndTheAdministratorUnblocks) {
    PlugAndLogIn();
    EXPECT_EQ(tries, sim::kPinTries);
    EXPECT_RESULT(SKF(VerifyPIN)(nullptr, 2, kPin, &tries), SAR_USER_TYPE_INVALID);
    EXPECT_RESULT(SKF(ChangePIN)(app, USER_TYPE, "000000", "135790", &tries), SAR_PIN_INCORRECT);
    EXPECT_EQ(tries, 5U);
    for (u32 left = 4; left != 0; --left) {
        EXPECT_RESULT(SKF(VerifyPIN)(app, USER_TYPE, "000000", &tries), SAR_PIN_INCORRECT);
        EXPECT_EQ(tries, left);
    }
    EXPECT_RESULT(SKF(VerifyPIN)(app, USER_TYPE, "000000", &tries), SAR_PIN_LOCKED);
    EXPECT_EQ(tries, 0U);
    EXPECT_RESULT(SKF(VerifyPIN)(app, USER_TYPE, kPin, &tries), SAR_PIN_LOCKED);

    EXPECT_RESULT(SKF(UnblockPIN)(app, "00000000", "112233", &tries), SAR_PIN_INCORRECT);
    EXPECT_EQ(tries, 5U);
    EXPECT_OK(SKF(UnblockPIN)(app, KV_INITIAL_SO_PIN, "112233", &tries));
    EXPECT_EQ(tries, card().TriesLeft(sim::Pin::Administrator));
    EXPECT_OK(SKF(ChangePIN)(app, USER_TYPE, "112233", "135790", &tries));
    EXPECT_TRUE(card().IsUserPin("135790"));

    EXPECT_OK(SKF(VerifyPIN)(app, USER_TYPE, "135790", &tries));
    EXPECT_OK(SKF(ClearSecureState)(app));
    EXPECT_RESULT(SKF(CreateContainer)(app, "second", &cnt), SAR_FAIL);
    EXPECT_RESULT(SKF(DeleteContainer)(app, "first"), SAR_FAIL);
    EXPECT_EQ(Names(SKF(EnumContainer), app), "first\0\0"s);
}

TEST_P(SkfToken, NewPinsOutsideTheConfiguredLengthsAreRefused) {
    PlugAndLogIn();
    const std::string tooLong(9, '1');
    const std::string longestAdmin(16, '2');
    HAPPLICATION made = nullptr;
    const auto create = [&](const char* adminPin, const char* userPin) {
        return SKF(CreateApplication)(dev, "Bank", adminPin, 6, userPin, 6, SECURE_ANYONE_ACCOUNT, &made);
    };
    const struct {
        const char* what;
        std::function<ULONG()> set;
    } cases[] = {
        {"user 1", [&] { return SKF(ChangePIN)(app, USER_TYPE, kPin, "1", &tries); }},
        {"user 5", [&] { return SKF(ChangePIN)(app, USER_TYPE, kPin, "12345", &tries); }},
        {"user 9", [&] { return SKF(ChangePIN)(app, USER_TYPE, kPin, tooLong.c_str(), &tries); }},
        {"admin 1", [&] { return SKF(ChangePIN)(app, ADMIN_TYPE, KV_INITIAL_SO_PIN, "1", &tries); }},
        {"unblock 1", [&] { return SKF(UnblockPIN)(app, KV_INITIAL_SO_PIN, "1", &tries); }},
        {"unblock 9", [&] { return SKF(UnblockPIN)(app, KV_INITIAL_SO_PIN, tooLong.c_str(), &tries); }},
        {"new application, user 5", [&] { return create("87654321", "12345"); }},
        {"new application, user 9", [&] { return create("87654321", tooLong.c_str()); }},
        {"new application, admin 1", [&] { return create("1", kPin); }},
    };
    for (const auto& c : cases) {
        EXPECT_RESULT(c.set(), SAR_PIN_LEN_RANGE) << c.what;
        EXPECT_TRUE(card().IsUserPin(kPin)) << c.what;
        EXPECT_EQ(card().TriesLeft(sim::Pin::Administrator), sim::kPinTries) << c.what;
    }
    EXPECT_OK(SKF(ChangePIN)(app, ADMIN_TYPE, KV_INITIAL_SO_PIN, longestAdmin.c_str(), &tries));
    EXPECT_OK(SKF(UnblockPIN)(app, longestAdmin.c_str(), "12345678", &tries));
    EXPECT_TRUE(card().IsUserPin("12345678"));
}

TEST_P(SkfToken, InitialisingErasesAndBringsBackAPinThatMayNotSign) {
    PlugAndLogIn();
    EXPECT_RESULT(SKF(InitDev)(dev, std::string(65, 'x').c_str()), SAR_INVALIDPARAMERR);
    EXPECT_TRUE(card().IsUserPin(kPin));
    EXPECT_OK(SKF(InitDev)(dev, std::string(64, 'x').c_str()));
    EXPECT_RESULT(SKF(CloseApplication)(app), SAR_INVALIDHANDLEERR);
    ASSERT_OK(SKF(OpenApplication)(dev, kDefaultApplication, &app));
    EXPECT_EQ(Names(SKF(EnumContainer), app), "");

    ULONG maxTries = 0;
    BOOL initial = FALSE;
    EXPECT_OK(SKF(GetPINInfo)(app, USER_TYPE, &maxTries, &tries, &initial));
    EXPECT_TRUE(maxTries == sim::kPinTries && tries == sim::kPinTries && initial == TRUE);
    EXPECT_OK(SKF(VerifyPIN)(app, USER_TYPE, KV_INITIAL_USER_PIN, &tries));
    EXPECT_OK(SKF(CreateContainer)(app, "first", &cnt));
    GenerateSm2();
    ECCSIGNATUREBLOB signature{};
    EXPECT_RESULT(SKF(ECCSignData)(cnt, Bytes(32).data(), 32, &signature), SAR_FAIL);

    EXPECT_OK(SKF(ChangePIN)(app, USER_TYPE, KV_INITIAL_USER_PIN, kPin, &tries));
    EXPECT_OK(SKF(VerifyPIN)(app, USER_TYPE, kPin, &tries));
    EXPECT_OK(SKF(GetPINInfo)(app, USER_TYPE, &maxTries, &tries, &initial));
    EXPECT_EQ(initial, FALSE);
    EXPECT_OK(SKF(ECCSignData)(cnt, Bytes(32).data(), 32, &signature));
}

TEST_P(SkfToken, FilesAreKeptAndTheApplicationsMarkerIsHidden) {
    Plug();
    EXPECT_RESULT(SKF(CreateApplication)(dev, "Bank", "87654321", 6, kPin, 6, 0x02, &app), SAR_INVALIDPARAMERR);
    ASSERT_OK(SKF(CreateApplication)(dev, "Bank", "87654321", 6, kPin, 6, SECURE_ANYONE_ACCOUNT, &app));
    EXPECT_EQ(Names(SKF(EnumFiles), app), "\0"s);
    EXPECT_RESULT(SKF(CreateFile)(app, "tqr_app_Other", 16, 0xFF, 0xFF), SAR_NOTSUPPORTYETERR);
    EXPECT_RESULT(SKF(WriteFile)(app, "tqr_app_Bank", 0, secret.data(), 1), SAR_NOTSUPPORTYETERR);
    EXPECT_RESULT(SKF(DeleteFile)(app, "tqr_app_Bank"), SAR_NOTSUPPORTYETERR);

    const std::string longest(32, 'n');
    const char* name = longest.c_str();
    EXPECT_RESULT(SKF(CreateFile)(app, "", 16, 0xFF, 0xFF), SAR_INVALIDPARAMERR);
    EXPECT_RESULT(SKF(CreateFile)(app, (longest + "n").c_str(), 16, 0xFF, 0xFF), SAR_INVALIDPARAMERR);
    EXPECT_RESULT(SKF(CreateFile)(app, name, 16, 0xFF, 0x12), SAR_INVALIDPARAMERR);
    EXPECT_OK(SKF(CreateFile)(app, name, 16, 0xFF, 0xFF));
    EXPECT_RESULT(SKF(CreateFile)(app, name, 16, 0xFF, 0xFF), SAR_FILE_ALREADY_EXIST);
    EXPECT_EQ(Names(SKF(EnumFiles), app), longest + "\0\0"s);
    FILEATTRIBUTE info{};
    EXPECT_OK(SKF(GetFileInfo)(app, name, &info));
    EXPECT_EQ(Join({BytesOf(info)}), Join({TextBytes(longest), Hex("10000000 FF000000 FF000000")}));

    EXPECT_OK(SKF(WriteFile)(app, name, 0, secret.data(), 16));
    Bytes read(100);
    ULONG len = 100;
    EXPECT_RESULT(SKF(ReadFile)(app, name, 16, 100, read.data(), &len), SAR_FAIL);
    EXPECT_OK(SKF(ReadFile)(app, name, 10, 100, nullptr, &len));
    EXPECT_EQ(len, 6U);
    len = 5;
    EXPECT_RESULT(SKF(ReadFile)(app, name, 10, 100, read.data(), &len), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 6U);
    EXPECT_OK(SKF(ReadFile)(app, name, 10, 100, read.data(), &len));
    read.resize(len);
    EXPECT_EQ(read, Bytes(secret.begin() + 10, secret.end()));
    EXPECT_OK(SKF(DeleteFile)(app, name));
    EXPECT_RESULT(SKF(GetFileInfo)(app, name, &info), SAR_FAIL);
}

// A container handle names a place on the token, which a later container may take. It must never reach that one.
TEST_P(SkfToken, AHandleNeverReachesAnObjectThatCameAfterIt) {
    SlotId slot = 0;
    const struct {
        const char* what;
        bool erasesApplication;
        std::function<ULONG()> erase;
    } erasers[] = {
        {"InitDev", true, [&] { return SKF(InitDev)(dev, "Erased"); }},
        {"CreateApplication", true,
         [&] {
             HAPPLICATION made = nullptr;
             return SKF(CreateApplication)(dev, "Bank", "87654321", 6, kPin, 6, SECURE_ANYONE_ACCOUNT, &made);
         }},
        {"a delete through the Slot API", false,
         [&] {
             const SlotCaller api(EntryPoint());
             SlotAppHandle slotApp = 0;
             SlotCntHandle first = 0;
             EXPECT_OK(api.SlotAppOpen(slot, kDefaultApplication, &slotApp));
             EXPECT_OK(api.SlotCntFind(slotApp, "first", &first));
             return api.SlotCntDelete(first, SLOT_DELETE_CONTAINER);
         }},
    };
    for (const auto& eraser : erasers) {
        SCOPED_TRACE(eraser.what);
        PlugAndLogIn();
        ++slot;
        GenerateSm2();
        const HAPPLICATION oldApp = app;
        const HCONTAINER oldCnt = cnt;
        ASSERT_OK(eraser.erase());

        Bytes names(256);
        ULONG len = Size32(names);
        EXPECT_OK(SKF(EnumApplication)(dev, As<char>(names), &len));
        ASSERT_OK(SKF(OpenApplication)(dev, As<char>(names), &app));
        const bool pinKept = key(slot - 1).card().IsUserPin(kPin);
        EXPECT_OK(SKF(VerifyPIN)(app, USER_TYPE, pinKept ? kPin : KV_INITIAL_USER_PIN, &tries));
        ASSERT_OK(SKF(CreateContainer)(app, "second", &cnt));
        GenerateSm2();

        EXPECT_RESULT(SKF(ClearSecureState)(oldApp), eraser.erasesApplication ? SAR_INVALIDHANDLEERR : SAR_OK);
        ECCPUBLICKEYBLOB blob{};
        len = sizeof(blob);
        EXPECT_RESULT(SKF(ExportPublicKey)(oldCnt, TRUE, reinterpret_cast<BYTE*>(&blob), &len), SAR_INVALIDHANDLEERR);
        ECCSIGNATUREBLOB signature{};
        EXPECT_RESULT(SKF(ECCSignData)(oldCnt, Bytes(32).data(), 32, &signature), SAR_INVALIDHANDLEERR);
        // Forgetting a handle touches nothing on the token.
        EXPECT_RESULT(SKF(CloseContainer)(oldCnt), eraser.erasesApplication ? SAR_INVALIDHANDLEERR : SAR_OK);
    }
}

TEST_P(SkfToken, DeletingClosesEveryHandleOfWhatWasDeleted) {
    PlugAndLogIn();
    HAPPLICATION sameApp = nullptr;
    HCONTAINER sameCnt = nullptr;
    HCONTAINER otherCnt = nullptr;
    EXPECT_OK(SKF(OpenApplication)(Connect(), kDefaultApplication, &sameApp));
    EXPECT_OK(SKF(OpenContainer)(sameApp, "first", &sameCnt));
    EXPECT_OK(SKF(CreateContainer)(app, "second", &otherCnt));

    EXPECT_OK(SKF(DeleteContainer)(app, "first"));
    EXPECT_RESULT(SKF(CloseContainer)(cnt), SAR_INVALIDHANDLEERR);
    EXPECT_RESULT(SKF(CloseContainer)(sameCnt), SAR_INVALIDHANDLEERR);
    ULONG type = SKF_CONTAINER_RSA;
    EXPECT_OK(SKF(GetContainerType)(otherCnt, &type));
    EXPECT_EQ(type, SKF_CONTAINER_EMPTY);

    EXPECT_OK(SKF(DeleteApplication)(dev, kDefaultApplication));
    EXPECT_EQ(Names(SKF(EnumApplication), dev), "");
    EXPECT_RESULT(SKF(CloseContainer)(otherCnt), SAR_INVALIDHANDLEERR);
    EXPECT_RESULT(SKF(CloseApplication)(app), SAR_INVALIDHANDLEERR);
    EXPECT_RESULT(SKF(CloseApplication)(sameApp), SAR_INVALIDHANDLEERR);
}

}  // namespace
