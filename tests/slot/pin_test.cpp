// PINs that the caller gives, and the PIN cache.
#include "build_settings.h"
#include "tests/slot/slot_fixture.h"

namespace {

// Six digits like kPin, so it is refused as a wrong PIN and not for its length, and it can also
// serve as a new PIN.
constexpr char kOtherPin[] = "135791";

TEST_F(SlotTest, TheCachedPinLogsInUntilSomethingForgetsIt) {
    sim::Key& key = Plug();
    const ByteSpan admin = TextBytes(KV_INITIAL_SO_PIN);
    // Each way gives 0 when it goes as expected. The two with a wrong PIN subtract WrongPin(5) to
    // get there; both can expect 5 because the log-in at the head of the loop restores the tries
    // in between. The change and the unblock set kPin again, so that the next round can still log
    // in.
    const std::pair<const char*, std::function<u32()>> ways[] = {
        {"no PIN", [&] { return SlotVerifyPin(kSlot, SLOT_PIN_USER, nullptr, 0); }},
        {"clear", [&] { return SlotCachePinClr(kSlot); }},
        {"clear by id", [&] { return SlotSetParamEx(kSlot, SLOT_PARAM_CLEAR_PIN_CACHE, nullptr, 0, 0); }},
        {"reset", [&] { return SlotSetParamEx(kSlot, SLOT_PARAM_RESET_PIN_STATE, nullptr, 0, 0); }},
        {"secure state", [&] { return SlotClearSecureState(kSlot); }},
        {"wrong PIN", [&] { return VerifyPin(kSlot, kOtherPin) - WrongPin(5); }},
        {"wrong old PIN", [&] { return ChangePin(kSlot, kOtherPin, kPin) - WrongPin(5); }},
        {"change", [&] { return ChangePin(kSlot, kPin, kPin); }},
        {"unblock", [&] { return SlotUnblockPin(kSlot, admin.data(), Size32(admin), TextBytes(kPin).data(), 6); }},
    };
    // Under a lock no event can do the forgetting.
    ASSERT_OK(SlotLock(kSlot));
    for (const auto& way : ways) {
        SCOPED_TRACE(way.first);
        EXPECT_OK(VerifyPin(kSlot, kPin));
        // The count has to grow, which shows that the cached PIN is really sent to the key and not
        // just found in memory.
        const size_t commands = key.commandCount();
        EXPECT_OK(SlotCachePinVerify(kSlot));
        EXPECT_GT(key.commandCount(), commands);
        EXPECT_OK(way.second());
        EXPECT_RESULT(SlotCachePinVerifyEx(kSlot, 1), SLOT_E_NO_CACHED_PIN);
    }
    EXPECT_OK(SlotUnlock(kSlot));
}

// No way of setting a PIN takes one that the bank's rules, and with them the PIN dialog, would refuse.
TEST_F(SlotTest, NewPinsKeepToTheConfiguredLengths) {
    Plug();
    const std::string admin = KV_INITIAL_SO_PIN;
    // The text is copied without a terminator, so text2Len alone says where the PIN ends.
    const auto initialiseWith = [this](const std::string& pin) {
        SlotInitInfo init{.initType = SLOT_INIT_WITH_PIN};
        std::ranges::copy(pin, init.text2);
        init.text2Len = Size32(pin);
        return SlotInitToken(kSlot, &init);
    };
    const std::pair<const char*, std::function<u32(const std::string&)>> userWays[] = {
        {"change", [&](const std::string& pin) { return ChangePin(kSlot, kPin, pin); }},
        {"unblock",
         [&](const std::string& pin) {
             return SlotUnblockPin(kSlot, TextBytes(admin).data(), Size32(admin), TextBytes(pin).data(), Size32(pin));
         }},
        {"initialise", initialiseWith},
        {"unblock remotely",
         [&](const std::string& pin) {
             const ByteSpan code = TextBytes(admin);
             const SlotRemoteAuthInfo auth{0, KV_HASH_SHA256, code.data(), Size32(code), code.data(), Size32(code)};
             return SlotUnblockPinRemote(kSlot, &auth, 1, TextBytes(pin).data(), Size32(pin));
         }},
    };
    for (const auto& [way, set] : userWays) {
        // User PINs have 6 to 8 characters: 5 and 9 are the nearest lengths refused here, while
        // kPin with 6 and the PIN of 8 further down are taken.
        for (const std::string& pin :
             {std::string("1"), std::string(5, '1'), std::string(9, '1'), std::string(64, '1')}) {
            SCOPED_TRACE(testing::Message() << way << " to " << pin.size() << " characters");
            EXPECT_RESULT(set(pin), SLOT_E_INVALID_PARAM);
            // A refusal must leave the old PIN in force and all its tries unspent.
            EXPECT_TRUE(card().IsUserPin(kPin));
            EXPECT_EQ(TriesLeft(), sim::kPinTries);
        }
    }
    // An administrator PIN may have up to 16 characters, so the nearest length refused at the long
    // end is 17 here and not 9.
    for (const std::string& pin : {std::string("1"), std::string(5, '1'), std::string(17, '1')}) {
        EXPECT_RESULT(ChangePin(kSlot, admin, pin, SLOT_PIN_ADMIN), SLOT_E_INVALID_PARAM) << pin.size();
        EXPECT_EQ(card().TriesLeft(sim::Pin::Administrator), sim::kPinTries);
    }

    // The lengths at either end are taken.
    EXPECT_OK(ChangePin(kSlot, kPin, "12345678"));
    EXPECT_OK(ChangePin(kSlot, admin, std::string(16, '2'), SLOT_PIN_ADMIN));
    // The old PIN is the one that the line before has set, so these two changes must stay in this
    // order.
    EXPECT_OK(ChangePin(kSlot, std::string(16, '2'), std::string(6, '3'), SLOT_PIN_ADMIN));
    EXPECT_TRUE(card().IsUserPin("12345678"));
}

// The PIN is changed on the card without the library's knowledge, which makes the cached one
// stale. Its first use costs a try, 6 to 5, and must also empty the cache; otherwise each further
// use would cost another try until the PIN was blocked.
TEST_F(SlotTest, ARejectedCachedPinCostsOneTry) {
    Plug();
    EXPECT_OK(SlotCachePinSet(kSlot, TextBytes(kPin).data(), 6));
    EXPECT_OK(SlotCachePinVerify(kSlot));
    card().SetUserPin(kOtherPin);
    EXPECT_RESULT(SlotCachePinVerify(kSlot), WrongPin(5));
    EXPECT_RESULT(SlotCachePinVerify(kSlot), SLOT_E_NO_CACHED_PIN);
    EXPECT_EQ(TriesLeft(), 5U);
}

TEST_F(SlotTest, ABlockedPinIsUnblockedWithTransformedPins) {
    Plug();
    // The decrement comes after the comparison, so the body sees 5 down to 0. The last round
    // expects WrongPin(0), which is SLOT_E_PIN_BLOCKED itself.
    for (u32 left = sim::kPinTries; left-- > 0;) EXPECT_RESULT(VerifyPin(kSlot, kOtherPin), WrongPin(left));
    u32 maxTries = 0;
    // Starts at 9, as does isDefault, so that a 0 written by the call differs from a value left
    // untouched.
    u32 triesLeft = 9;
    u32 isDefault = 9;
    EXPECT_OK(SlotGetPinInfo(kSlot, SLOT_PIN_USER, &maxTries, &triesLeft, &isDefault));
    EXPECT_EQ(std::tuple(maxTries, triesLeft, isDefault), std::tuple(sim::kPinTries, 0U, 0U));
    // This is the right PIN and the cache accepts it, but with the user PIN blocked the log-in
    // still has to report that there is none.
    EXPECT_OK(SlotCachePinSet(kSlot, TextBytes(kPin).data(), 6));
    EXPECT_RESULT(SlotCachePinVerify(kSlot), SLOT_E_NO_CACHED_PIN);

    // SM3 over the PIN and the chip serial gives 32 bytes. The first 16 are the SM4 key and the
    // last 16 the block it encrypts, so the result is 16 bytes that depend on the key's serial as
    // well as on the PIN.
    const auto transform = [&](std::string_view pin) {
        const Bytes digest = ReferenceDigest(KV_HASH_SM3, Join({TextBytes(pin), card().ChipSerial()}));
        return ReferenceEncrypt(KV_CIPHER_SM4, ByteSpan(digest).first(16), {}, ByteSpan(digest).last(16), false);
    };
    const Bytes admin = transform(KV_INITIAL_SO_PIN);
    const Bytes user = transform(kOtherPin);
    EXPECT_OK(SlotUnblockPinEx(kSlot, 0, admin.data(), 16, user.data(), 16));
    EXPECT_OK(VerifyPin(kSlot, AsText(user), SLOT_PIN_USER_DIGEST));
    EXPECT_OK(SlotCachePinVerify(kSlot));
    EXPECT_OK(SlotCachePinClr(kSlot));
    EXPECT_OK(SlotCachePinSetEx(kSlot, 0, user.data(), 16));
    EXPECT_OK(SlotCachePinVerify(kSlot));
    // The plain PIN logs in as well, although the unblocking was given only its transformed form.
    EXPECT_OK(VerifyPin(kSlot, kOtherPin));
}

TEST_F(SlotTest, OtherPinsAreNotCached) {
    Plug();
    EXPECT_OK(ChangePin(kSlot, KV_INITIAL_SO_PIN, "new admin", SLOT_PIN_ADMIN));
    EXPECT_OK(VerifyPin(kSlot, "new admin", SLOT_PIN_ADMIN));

    Bytes challenge(16);
    // Only 8 of the 16 bytes are asked from the key. The other 8 keep their initial zeros and fill
    // up the one SM4 block that is encrypted as the proof.
    EXPECT_OK(SlotGenRand(kSlot, challenge.data(), 8));
    const Bytes proof = ReferenceEncrypt(KV_CIPHER_SM4, TextBytes(KV_INITIAL_AUTH_KEY), {}, challenge, false);
    EXPECT_OK(VerifyPin(kSlot, AsText(proof), SLOT_PIN_DEVICE));
    // No old value is given for the device key. The new one has 16 characters, the length of an
    // SM4 key.
    EXPECT_OK(ChangePin(kSlot, {}, "a new device key", SLOT_PIN_DEVICE));
    EXPECT_RESULT(SlotCachePinVerify(kSlot), SLOT_E_NO_CACHED_PIN);
}

TEST_F(SlotTest, BadPinArgumentsNeverReachTheKey) {
    sim::Key& key = Plug();
    const size_t commands = key.commandCount();
    // All the calls run, in this order, while the list is being built and before the first result
    // is compared. The command count at the end covers them together with the two initialisations.
    for (const u32 result : {
             VerifyPin(kSlot, kPin, 0),
             VerifyPin(kSlot, kPin, SLOT_PIN_DEVICE_CLASS2),
             VerifyPin(kSlot, kPin, 8),
             VerifyPin(kSlot, ""),
             VerifyPin(kSlot, std::string(65, '1')),
             ChangePin(kSlot, kPin, ""),
             ChangePin(kSlot, kPin, kOtherPin, SLOT_PIN_FINGERPRINT_USER),
             ChangePin(kSlot, kPin, kOtherPin, SLOT_PIN_DEVICE),
             ChangePin(kSlot, {}, std::string(37, '1'), SLOT_PIN_DEVICE),
             SlotGetPinInfo(kSlot, SLOT_PIN_DEVICE, nullptr, nullptr, nullptr),
         }) {
        EXPECT_RESULT(result, SLOT_E_INVALID_PARAM);
    }
    SlotInitInfo init{.text2Len = SLOT_INIT_TEXT_SIZE + 1};
    EXPECT_RESULT(SlotInitToken(kSlot, &init), SLOT_E_INVALID_PARAM);
    // Assigning the whole record sets text2Len back to 0, which leaves the type as the only thing
    // to refuse.
    init = {.initType = SLOT_INIT_TYPE_MAX + 1};
    EXPECT_RESULT(SlotInitToken(kSlot, &init), SLOT_E_INVALID_PARAM);
    EXPECT_EQ(key.commandCount(), commands);
}

TEST_F(SlotTest, InitialisingCachesTheNewPinOnlyWhenAsked) {
    PlugAndLogIn();
    SlotInitInfo init{.initType = SLOT_INIT_WITH_PIN, .text2Len = 6};
    std::ranges::copy(TextBytes(kOtherPin), init.text2);
    EXPECT_OK(SlotInitToken(kSlot, &init));
    EXPECT_RESULT(SlotCachePinVerify(kSlot), SLOT_E_NO_CACHED_PIN);
    // PlugAndLogIn made this container; the initialisation must have removed it.
    SlotCntHandle cnt = 0;
    EXPECT_RESULT(SlotCntFind(kSlot, "first", &cnt), SLOT_E_CNT_NOT_FOUND);

    SlotDevEvent events = 0;
    EXPECT_OK(SlotGetEvent(kSlot, nullptr));
    // The record is otherwise the one used before, so the different outcome for the cache comes
    // from this flag alone.
    init.cachePin = 1;
    EXPECT_OK(SlotInitToken(kSlot, &init));
    EXPECT_OK(SlotGetEvent(kSlot, &events));
    EXPECT_TRUE(events & SLOT_EVENT_INITIALISED);
    EXPECT_OK(SlotCachePinVerify(kSlot));
    EXPECT_OK(VerifyPin(kSlot, kOtherPin));
}

}  // namespace
