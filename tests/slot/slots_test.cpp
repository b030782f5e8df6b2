// Keys coming and going, locks, events, and what a key tells about itself.
#include <cstring>
#include <future>

#include "tests/slot/slot_fixture.h"

namespace {

using Events = std::vector<u32>;

TEST_F(SlotTest, PluggingAndPullingReachTheCallbacksInOrder) {
    Listen();
    EXPECT_TRUE(Slots().empty());
    sim::Key& first = Plug();
    sim::Key& second = Plug({.cosVersion = 0x0202});
    EXPECT_EQ(Slots(), (std::vector<SlotId>{1, 2}));
    EXPECT_EQ(Heard(), (Events{Event(SLOT_EVENT_INSERTED, 1), Event(SLOT_EVENT_INSERTED, 2)}));

    SlotId ids[SLOT_MAX_SLOTS];
    u32 count = 1;
    EXPECT_RESULT(SlotList(SLOT_LIST_PRESENT, ids, &count), KV_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2U);
    count = SLOT_MAX_SLOTS;
    EXPECT_OK(SlotList(SLOT_LIST_ALL, ids, &count));
    EXPECT_EQ(count, SLOT_MAX_SLOTS);

    const auto nonce = [&](u8* out, u32* len) { return SlotGetParamEx(1, SLOT_PARAM_TYPE_ATTACH_NONCE, out, len, 0); };
    const Bytes before = Fetch(nonce);
    const SlotHashHandle hash = Hash(1, KV_HASH_SM3, TextBytes("abc"));
    first.Pull();
    first.Plug();
    second.Pull();
    EXPECT_EQ(Slots(), std::vector<SlotId>{1});
    EXPECT_EQ(Heard(),
              (Events{Event(SLOT_EVENT_REMOVED, 1), Event(SLOT_EVENT_REMOVED, 2), Event(SLOT_EVENT_INSERTED, 1)}));
    EXPECT_NE(Fetch(nonce), before);
    EXPECT_RESULT(SlotHashRelease(hash), SLOT_E_BAD_HANDLE);

    EXPECT_RESULT(SlotRegDevEventCallback(0, 1, Hear), SLOT_E_INVALID_PARAM);
    EXPECT_RESULT(SlotRegDevEventCallback(9, 1, Hear), SLOT_E_INVALID_PARAM);
    EXPECT_OK(SlotRegDevEventCallback(1, 0, Hear));
    first.Pull();
    EXPECT_TRUE(Slots().empty());
    EXPECT_TRUE(Heard().empty());
}

TEST_F(SlotTest, AKeyThatCannotBeOpenedIsTriedAgainByTheNextList) {
    Listen();
    sim::Key& key = AddKey();
    key.Impersonate([](sim::ByteView) { return Hex("6D00"); });
    SlotId id = 0;
    u32 count = 1;
    EXPECT_RESULT(SlotList(SLOT_LIST_PRESENT, &id, &count), SLOT_E_NOT_SUPPORTED);
    EXPECT_EQ(count, 0U);
    EXPECT_TRUE(Heard().empty());

    key.Impersonate(nullptr);
    EXPECT_EQ(Slots(), std::vector{kSlot});
    EXPECT_EQ(Heard(), Events{Event(SLOT_EVENT_INSERTED)});
    EXPECT_TRUE(IsFree(kSlot));
}

TEST_F(SlotTest, ThreadsThatListAtOnceCanAllUseEveryKey) {
    constexpr size_t kThreads = 4;
    const auto listAndUse = [&] {
        const std::vector<SlotId> slots = Slots();
        EXPECT_EQ(slots, (std::vector<SlotId>{1, 2}));
        for (auto slot = slots.rbegin(); slot != slots.rend(); ++slot) EXPECT_OK(SlotGetEvent(*slot, nullptr));
    };
    // The first key is slow to answer, so that the second is still waiting for its turn when the others list.
    AddKey({.serial = 1}).card().FilterAnswers([](sim::ByteView, Bytes&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    AddKey({.serial = 2});
    for (int round = 0; round < 2; ++round) {
        std::vector<std::future<void>> threads;
        while (threads.size() < kThreads) threads.push_back(std::async(std::launch::async, listAndUse));
        threads.clear();
        for (sim::Key* replugged : {&key(0), &key(1)}) {
            replugged->Pull();
            replugged->Plug();
        }
    }
}

TEST_F(SlotTest, AnInsertionDoesNotOvertakeTheRemovalBeforeIt) {
    sim::Key& key = Plug();
    static std::function<void()> onRemoval;
    onRemoval = [&] { EXPECT_EQ(std::async(std::launch::async, [&] { return Slots(); }).get(), std::vector{kSlot}); };
    struct First {
        static void KV_API Callback(SlotId, SlotDevEvent event) {
            if (event == SLOT_EVENT_REMOVED) onRemoval();
        }
    };
    Listen();
    SlotRegDevEventCallback(1, 1, First::Callback);
    SlotRegDevEventCallback(2, 1, Hear);
    key.Pull();
    key.Plug();
    EXPECT_EQ(Slots(), std::vector{kSlot});
    EXPECT_EQ(Heard(), (Events{Event(SLOT_EVENT_REMOVED), Event(SLOT_EVENT_INSERTED)}));
}

TEST_F(SlotTest, ARemoteSessionLosesItsKeysAndSeesNoOthers) {
    Plug();
    Listen();
    PoseAsRemoteSession();
    Plug();
    EXPECT_TRUE(Slots().empty());
    EXPECT_EQ(Heard(), Events{Event(SLOT_EVENT_REMOVED)});
    EXPECT_RESULT(SlotLock(kSlot), SLOT_E_BAD_SLOT);

    PoseAsRemoteSession(false);
    EXPECT_EQ(Slots().size(), 2U);
}

TEST_F(SlotTest, ChangesWaitForGetEvent) {
    Plug();
    Listen();
    SlotDevEvent events = 0;
    EXPECT_OK(ChangePin(kSlot, kPin, "135791"));
    SleepAndWake();
    Slots();
    EXPECT_EQ(Info(kSlot).pinTriesLeft, sim::kPinTries);
    EXPECT_TRUE(Heard().empty());
    EXPECT_OK(SlotGetEvent(kSlot, &events));
    EXPECT_EQ(events, SLOT_EVENT_RESUMED | SLOT_EVENT_CHANGED | SLOT_EVENT_PIN_CHANGED);
    EXPECT_EQ(Heard(), (Events{Event(SLOT_EVENT_RESUMED), Event(SLOT_EVENT_CHANGED), Event(SLOT_EVENT_PIN_CHANGED)}));

    EXPECT_OK(SlotSetParamEx(kSlot, SLOT_PARAM_RAISE_CHANGED, nullptr, 0, 0));
    EXPECT_OK(SlotGetEvent(kSlot, nullptr));
    EXPECT_EQ(Heard(), Events{Event(SLOT_EVENT_CHANGED)});
    EXPECT_OK(SlotGetEvent(kSlot, &events));
    EXPECT_EQ(events, 0U);
}

TEST_F(SlotTest, OnlyTheHolderReleasesALock) {
    Plug();
    EXPECT_OK(SlotUnlock(kSlot));
    EXPECT_OK(SlotLock(kSlot));
    EXPECT_OK(SlotLockTimeout(kSlot, 0));
    for (int i = 0; i < 2; ++i) EXPECT_OK(std::async(std::launch::async, SlotUnlock, kSlot).get());
    EXPECT_OK(SlotUnlock(kSlot));
    EXPECT_FALSE(IsFree(kSlot));
    EXPECT_OK(SlotUnlock(kSlot));
    EXPECT_TRUE(IsFree(kSlot));
}

TEST_F(SlotTest, ALockDoesNotOutlastItsKey) {
    sim::Key& key = Plug();
    EXPECT_OK(SlotLock(kSlot));
    EXPECT_OK(SlotLock(kSlot));
    key.Pull();
    EXPECT_TRUE(Slots().empty());
    EXPECT_OK(SlotUnlock(kSlot));

    key.Plug();
    Slots();
    EXPECT_TRUE(IsFree(kSlot));
    EXPECT_OK(SlotUnlock(kSlot));
    EXPECT_OK(VerifyPin(kSlot, kPin));
    EXPECT_TRUE(IsFree(kSlot));
}

TEST_F(SlotTest, AKeyWithoutAFileSystemCanBeInitialised) {
    AddKey({.formatted = false});
    ASSERT_EQ(Slots(), std::vector{kSlot});
    SlotId chosen = 0;
    EXPECT_RESULT(SlotUiSelToken(&chosen), DEV_E_DEVICE_ABSENT);
    EXPECT_OK(SlotGetEvent(kSlot, nullptr));

    const SlotInitInfo init{};
    ASSERT_OK(SlotInitToken(kSlot, &init));
    EXPECT_OK(SlotUiSelToken(&chosen));
    EXPECT_EQ(chosen, kSlot);
    NewContainer(kSlot, "first");
}

TEST_F(SlotTest, AKeyWhoseFileSystemIsDamagedCanBeInitialised) {
    AddKey().card().WriteFile(sim::kMainFile, 0x45, Hex("0000"));  // a block size of 0
    ASSERT_EQ(Slots(), std::vector{kSlot});
    TokenInfo info{.cbSize = TOKEN_INFO_SIZE};
    EXPECT_RESULT(SlotGetTokenInfo(kSlot, &info), SLOT_E_CHAIN_BROKEN);

    const SlotInitInfo init{};
    ASSERT_OK(SlotInitToken(kSlot, &init));
    EXPECT_OK(SlotGetTokenInfo(kSlot, &info));
    NewContainer(kSlot, "first");
}

TEST_F(SlotTest, TellsWhoTheKeyIs) {
    const SlotCntHandle cnt = PlugAndLogIn({.screen = false});
    SlotInfo slot{.version = 9};
    EXPECT_OK(SlotGetInfo(kSlot, &slot));
    EXPECT_EQ(std::tuple(slot.version, slot.flags), std::tuple(0U, 3U));
    EXPECT_STRCASEEQ(slot.devicePath, DevicePath(0).c_str());

    EXPECT_EQ(Fetch([&](u8* out, u32* len) { return SlotGetChipSn(kSlot, out, len); }), card().ChipSerial());
    for (const auto getSerial : {SlotGetCfcaId, SlotGetMediaId}) {
        EXPECT_EQ(AsText(Fetch([&](u8* out, u32* len) { return getSerial(kSlot, out, len); })), card().TokenSerial());
    }

    TokenParamBlock params{};
    u32 len = sizeof(params) - 1;
    EXPECT_RESULT(SlotGetParamEx(kSlot, SLOT_PARAM_TYPE_TOKEN, &params, &len, 0), SLOT_E_BUFFER_TOO_SMALL);
    EXPECT_OK(SlotGetParamEx(kSlot, SLOT_PARAM_TYPE_TOKEN, &params, &++len, 0));
    EXPECT_EQ(+params.cosFeature, 1);
    EXPECT_EQ(+params.cosVersion, 0x0205);
    SlotProtectKeyInfo protectKey{};
    EXPECT_OK(SlotGetProtectKeyInfo(kSlot, &protectKey));

    for (const auto& [what, expected] :
         {std::pair{SLOT_ID_OF_SLOT, kSlot}, {SLOT_ID_OF_APP, 0}, {SLOT_ID_OF_CONTAINER, 0}}) {
        u32 id = 9;
        EXPECT_OK(SlotGetIdViaHandle(cnt, SLOT_HANDLE_CNT, what, &id));
        EXPECT_EQ(id, expected);
    }
    EXPECT_RESULT(SlotGetIdViaHandle(cnt, SLOT_HANDLE_APP, SLOT_ID_OF_CONTAINER, &len), KV_E_INVALID_PARAM);
}

// A caller's record is written only as far as the size that it gives.
TEST_F(SlotTest, TokenInfoKeepsToTheCallersRecord) {
    Plug();
    struct Case {
        u32 cbSize;
        u32 result;
        u32 written;
    };
    const Case cases[] = {
        {0, SLOT_E_INVALID_PARAM, 0},
        {100, SLOT_E_INVALID_PARAM, 0},
        {TOKEN_INFO_SIZE_V0 - 1, SLOT_E_INVALID_PARAM, 0},
        {TOKEN_INFO_SIZE_V0, 0, TOKEN_INFO_SIZE_V0},
        {TOKEN_INFO_SIZE - 1, 0, TOKEN_INFO_SIZE_V0},
        {TOKEN_INFO_SIZE, 0, TOKEN_INFO_SIZE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cbSize);
        constexpr u8 kUntouched = 0xEE;
        TokenInfo info;
        std::memset(&info, kUntouched, sizeof(info));
        info.cbSize = c.cbSize;
        EXPECT_RESULT(SlotGetTokenInfo(kSlot, &info), c.result);
        const ByteSpan beyond = BytesOf(info).subspan(std::max<u32>(c.written, sizeof(info.cbSize)));
        EXPECT_EQ(std::ranges::count(beyond, kUntouched), beyond.size());
        if (c.result == 0) {
            EXPECT_EQ(info.cbSize, c.written);
        }
    }
}

// A key without a file system is described as a device, with nothing on it.
TEST_F(SlotTest, TokenInfoOfAnUnformattedKeyDescribesTheDevice) {
    AddKey({.formatted = false});
    ASSERT_EQ(Slots(), std::vector{kSlot});
    TokenInfo info;
    std::memset(&info, 0xEE, sizeof(info));
    info.cbSize = TOKEN_INFO_SIZE;
    ASSERT_OK(SlotGetTokenInfo(kSlot, &info));
    EXPECT_EQ(std::tuple(info.cbSize, info.version), std::tuple(TOKEN_INFO_SIZE, TOKEN_INFO_VERSION));
    EXPECT_STRCASEEQ(info.devicePath, DevicePath(0).c_str());
    EXPECT_EQ(std::tuple(info.flags, info.labelLen, info.containerCount, info.pinTriesLeft),
              std::tuple(0U, 0U, 0U, 0U));
}

TEST_F(SlotTest, FeatureGroupsGoToTheirPlaces) {
    AddKey().card().FilterAnswers([](sim::ByteView command, Bytes& answer) {
        if (command.size() < 6 || command[5] != 0xD7) return;
        answer[8] = 1 << 1;
        answer[10] = 1 << 2;
        answer[12] = 1 << 3;
        answer[0x21] = 1 << 4;
    });
    Slots();
    for (const u32 layout : {0U, 1U}) {
        SlotCosFeatures features{.version = layout};
        EXPECT_OK(SlotGetCosFeatures(kSlot, &features));
        EXPECT_EQ(std::tuple(features.flagsA[1], features.flagsB[2], features.flagsD[3], features.flagsC[4]),
                  std::tuple(1U, 1U, 1U, layout));
    }
}

TEST_F(SlotTest, SettingsAreKeptOnTheKey) {
    Plug({.confirmSettings = true});
    EXPECT_EQ(Fetch<u32>([&](u32* out, u32* n) { return SlotGetCharSetList(kSlot, out, n); }), (Events{0, 1, 2, 3}));
    EXPECT_EQ(Fetch<u32>([&](u32* out, u32* n) { return SlotGetLangIdList(kSlot, out, n); }), (Events{0, 1, 2}));
    for (const auto& [set, get, wanted] : {std::tuple{SlotSetCharSet, SlotGetCharSet, 3U},
                                           {SlotSetLangId, SlotGetLangId, SLOT_LANG_TRADITIONAL_CHINESE},
                                           {SlotSetFontType, SlotGetFontType, SLOT_FONT_LARGE}}) {
        u32 value = 0;
        EXPECT_OK(set(kSlot, wanted));
        EXPECT_OK(get(kSlot, &value));
        EXPECT_EQ(value, wanted);
    }
    EXPECT_RESULT(SlotSetFontType(kSlot, 20), SLOT_E_INVALID_PARAM);

    SlotDeviceParam param{.value = 1};
    EXPECT_OK(SlotSetParam(kSlot, &param));
    param.value = 0;
    EXPECT_OK(SlotGetParam(kSlot, &param));
    EXPECT_EQ(param.value, 1U);

    TokenParamBlock params{};
    u32 len = sizeof(params);
    EXPECT_OK(SlotSet2GSignTimeOut(kSlot, 77));
    EXPECT_OK(SlotGetParamEx(kSlot, SLOT_PARAM_TYPE_TOKEN, &params, &len, 0));
    EXPECT_EQ(+params.signTimeout, 77U);

    EXPECT_OK(SlotSetWarningMsg(kSlot, "Check the amount"));
    EXPECT_RESULT(SlotSetWarningMsg(kSlot, ""), SLOT_E_INVALID_PARAM);
    EXPECT_OK(SlotSetParamEx(kSlot, SLOT_PARAM_DRIVER_WORD, &len, sizeof(len), 0));
    EXPECT_RESULT(SlotSetParamEx(kSlot, SLOT_PARAM_DRIVER_WORD, &len, sizeof(len) - 1, 0), SLOT_E_INVALID_PARAM);

    EXPECT_OK(SlotChangeLabel(kSlot, "sixteen letters!"));
    EXPECT_RESULT(SlotChangeLabel(kSlot, "x"), SLOT_E_INVALID_PARAM);
    EXPECT_RESULT(SlotChangeLabel(kSlot, "seventeen letters"), SLOT_E_INVALID_PARAM);
    EXPECT_EQ(Label(kSlot), "sixteen letters!");
}

TEST_F(SlotTest, RawCommandsTakeTheChannelThatIsAskedFor) {
    PlugAndLogIn();
    const Bytes askVersion = Hex("80 33 00 00 04 BD 02 02 01");
    const Bytes setting = Hex("80 33 00 00 03 E1 01 00");
    Bytes answer(4);
    u32 len = 3;
    EXPECT_RESULT(SlotSendApdu(kSlot, askVersion.data(), Size32(askVersion), answer.data(), &len),
                  KV_E_BUFFER_TOO_SMALL);
    EXPECT_OK(SlotSendApdu(kSlot, askVersion.data(), Size32(askVersion), answer.data(), &len));
    EXPECT_EQ(answer, Hex("BD 02 02 05"));
    EXPECT_RESULT(SlotSendApdu(kSlot, setting.data(), Size32(setting), nullptr, nullptr), DEV_E_CARD_STATUS + 0x6987);
    EXPECT_OK(SlotSendApduPlus(kSlot, setting.data(), Size32(setting), nullptr, nullptr, 1));
    // A command has at least its class, instruction and parameters.
    const size_t sentBefore = key(0).commandCount();
    for (const u32 shortLen : {0U, 1U, 3U}) {
        EXPECT_RESULT(SlotSendApduPlus(kSlot, setting.data(), shortLen, answer.data(), &len, 0), SLOT_E_INVALID_PARAM);
    }
    // Nor is a command longer than any that the key takes read at all.
    const Bytes five = Hex("00 84 00 00 08");
    for (const u32 longLen : {0x10000U, 0x7FFFFFFFU, 0xFFFFFFFFU}) {
        EXPECT_RESULT(SlotSendApdu(kSlot, five.data(), longLen, answer.data(), &len), SLOT_E_INVALID_PARAM) << longLen;
    }
    EXPECT_EQ(key(0).commandCount(), sentBefore);
    EXPECT_OK(SlotSelectFile(kSlot, sim::kZone2File));
    EXPECT_RESULT(SlotSelectFile(kSlot, 0x4242), DEV_E_CARD_STATUS + 0x6A82);

    Bytes random(100);
    EXPECT_OK(SlotGenRand(kSlot, random.data(), Size32(random)));
    EXPECT_LT(std::ranges::count(random, 0), 10);
    len = Size32(random);
    EXPECT_OK(SlotReset(kSlot, random.data(), &len));
    EXPECT_EQ(random[0], 0x3B);
}

}  // namespace
