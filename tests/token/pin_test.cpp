// The key's PINs, and the places where the user's is cached.
#include "tests/token/driver_test.h"
#include "token/fs/records.h"

namespace {

// A refused PIN is reported as one base status with the tries left added to it, so the first miss
// out of six is WrongPin(5) and the miss that blocks the PIN is WrongPin(0).
constexpr u32 WrongPin(u32 triesLeft) {
    return CardStatus(Sw::WrongPin) + triesLeft;
}

// Verify, Change and Unblock hand back the driver's status for the test to judge. PinInfo, Events
// and StoredFlags check the status themselves and return only the data. PINs are written as text
// in the tests, but only their digests are passed to the driver.
class PinTest : public DriverTest {
protected:
    // Compared as a whole and written in field order: {6, 5, 1} is a limit of six, five tries
    // left, and the default PIN still in place.
    struct Info {
        u32 maxTries, triesLeft, isDefault;
        bool operator==(const Info&) const = default;
    };

    // A view into config, so it holds only as long as those bytes stay as they are.
    [[nodiscard]] std::string_view UserPin() const { return AsText({config.defaultUserPin, config.defaultUserPinLen}); }
    [[nodiscard]] std::string_view AdminPin() const { return AsText({config.defaultSoPin, config.defaultSoPinLen}); }

    [[nodiscard]] u32 Verify(std::string_view pin, PinType type = SLOT_PIN_USER) const {
        const Bytes digest = Digest(pin);
        return driver.VerifyPin(kSlot, 0, type, digest.data(), Size32(digest));
    }
    [[nodiscard]] u32 Change(std::string_view oldPin, std::string_view newPin, PinType type = SLOT_PIN_USER) const {
        // Both digests are temporaries that live until the call returns, so the pointers are good
        // for the call but must not be kept. The lengths are fixed at 16, the size of a digest.
        return driver.ChangePin(kSlot, 0, type, Digest(oldPin).data(), 16, Digest(newPin).data(), 16);
    }
    [[nodiscard]] u32 Unblock(std::string_view adminPin, std::string_view newPin) const {
        return driver.UnblockPin(kSlot, 0, Digest(adminPin).data(), 16, Digest(newPin).data(), 16);
    }
    [[nodiscard]] Info PinInfo(PinType type = SLOT_PIN_USER) const {
        // Starts as zeros, so a failed query also fails the comparison with the expected counters.
        Info info{};
        EXPECT_EQ(driver.GetPinInfo(kSlot, 0, type, &info.maxTries, &info.triesLeft, &info.isDefault), 0U);
        return info;
    }
    // Polling takes the bits away: a second call reports only what has happened since the first.
    // The tests rely on this when they expect 0 after an earlier event.
    [[nodiscard]] u32 Events() const {
        u32 bits = 0;
        EXPECT_EQ(driver.PollEvents(kSlot, 0, &bits), 0U);
        return bits;
    }
    static u32 StoredFlags() {
        // Loading also puts the record into the image, so a test that needs it absent must reopen
        // the token afterwards.
        EXPECT_EQ(TokLoadAppRecord(fs()), 0U);
        return fs().image->appRecord.flags;
    }
};

TEST_F(PinTest, UserPinIsChangedBlockedAndUnblocked) {
    for (const u16 cos : kBothChannels) {
        Attach({.cosVersion = cos});
        const u32 initialFlags = StoredFlags();
        EXPECT_NE(initialFlags & TOKEN_FLAG_INITIAL_PIN, 0U);
        Reopen();  // the flags are not in the image when the PIN changes

        EXPECT_EQ(PinInfo(), (Info{6, 6, 1}));
        // A wrong old PIN costs a try just as a failed Verify does, but raises no event and leaves
        // the default mark alone.
        EXPECT_EQ(Change("wrong", "first"), WrongPin(5));
        EXPECT_EQ(PinInfo(), (Info{6, 5, 1}));
        EXPECT_EQ(Events(), 0U);
        EXPECT_EQ(Change(UserPin(), "first"), 0U);
        EXPECT_EQ(Events(), SLOT_EVENT_CHANGED | SLOT_EVENT_PIN_CHANGED);
        EXPECT_EQ(PinInfo(), (Info{6, 6, 0}));
        // Only the initial-PIN bit may differ. A change that wrote back flags it had not loaded
        // first would lose the others.
        EXPECT_EQ(StoredFlags(), initialFlags & ~TOKEN_FLAG_INITIAL_PIN);

        EXPECT_EQ(Verify("wrong"), WrongPin(5));
        EXPECT_EQ(Verify("first"), 0U);
        EXPECT_TRUE(card().Verified(sim::Pin::User));
        // Cleared here so that the check after the loop sees only the commands sent from this
        // point on.
        trace.clear();
        EXPECT_EQ(PinInfo().triesLeft, 6U);
        // The test and decrement in one step make left run 5, 4, 3, 2, 1, 0: six misses, the last
        // of which blocks the PIN.
        for (u32 left = 6; left-- > 0;) {
            EXPECT_EQ(Verify(UserPin()), WrongPin(left));
            EXPECT_EQ(PinInfo().triesLeft, left);
        }
        EXPECT_TRUE(Sent("80 33 00 00 08 B9").empty()) << "the counters come from the image";
        // Once blocked, even the right PIN is refused, with no tries left.
        EXPECT_EQ(Verify("first"), WrongPin(0));

        EXPECT_EQ(Change(AdminPin(), "boss", SLOT_PIN_ADMIN), 0U);
        // Events concern the user's PIN; a new admin PIN raises none.
        EXPECT_EQ(Events(), 0U);
        // The admin's old PIN no longer works, and the miss is charged to the admin's counter (6
        // to 5), not to the user's.
        EXPECT_EQ(Unblock(AdminPin(), "second"), WrongPin(5));
        EXPECT_EQ(PinInfo(SLOT_PIN_ADMIN), (Info{6, 5, 0}));
        EXPECT_EQ(Unblock("boss", "second"), 0U);
        EXPECT_EQ(Events(), SLOT_EVENT_CHANGED | SLOT_EVENT_PIN_CHANGED);
        EXPECT_EQ(PinInfo(), (Info{6, 6, 0}));
        EXPECT_EQ(Verify("second"), 0U);
        EXPECT_EQ(Verify("boss", SLOT_PIN_ADMIN), 0U);
    }
}

TEST_F(PinTest, KeyThatAsksItsUserDecides) {
    Attach({.confirmPinChange = true, .confirmPinVerify = true});
    const std::pair<sim::Button, u32> refusals[] = {{sim::Button::Refuse, SLOT_E_CANCELLED},
                                                    {sim::Button::Timeout, SLOT_E_KEY_TIMEOUT}};
    // The PINs given here are the right ones, so the errors can come only from the button. A
    // refusal must cost no try, change no PIN and raise no event, as the checks after the loop
    // show.
    for (const auto& [button, result] : refusals) {
        card().SetButton(button);
        EXPECT_EQ(Verify(UserPin()), result);
        EXPECT_EQ(Change(UserPin(), "new"), result);
        EXPECT_EQ(Unblock(AdminPin(), "new"), result);
    }
    EXPECT_EQ(Events(), 0U);
    EXPECT_EQ(PinInfo(), (Info{6, 6, 1}));

    card().SetButton(sim::Button::Approve);
    // Approval only lets the command go ahead; a wrong PIN still costs a try.
    EXPECT_EQ(Verify("wrong"), WrongPin(5));
    EXPECT_EQ(PinInfo().triesLeft, 5U);
    EXPECT_EQ(Change(UserPin(), "new"), 0U);
    EXPECT_EQ(Verify("new"), 0U);

    // A key that takes the PIN on its own buttons asks a second time.
    sim::CardOptions options = card().Options();
    options.pollStatuses = {0x9082};
    card().SetOptions(options);
    // Only the answer 90 82 is replaced, by 90 B2, and other answers pass unchanged. Change has to
    // succeed with either of them.
    SpoilAnswers("80 24", [](Bytes& answer) { answer = answer == Hex("90 82") ? Hex("90 B2") : answer; });
    EXPECT_EQ(Change("new", "newer"), 0U);
    options.pollStatuses = {0x908D};
    card().SetOptions(options);
    EXPECT_EQ(Unblock(AdminPin(), "newest"), 0U);
    // Puts the default options back, so the last Verify tests just the PIN that Unblock has set.
    card().SetOptions({});
    EXPECT_EQ(Verify("newest"), 0U);
}

TEST_F(PinTest, LostAnswersLeaveNoStaleCountersOrCaches) {
    Attach();
    // The card has already carried out the command when its answer is replaced, so the driver sees
    // a failure although the counter or the PIN has changed.
    const auto lose = [](Bytes& answer) { answer = Hex("6F 00"); };
    SpoilAnswers("80 82", lose);
    EXPECT_NE(Verify("wrong"), 0U);
    // The miss was counted on the card. A counter kept in the image from before would still say 6.
    EXPECT_EQ(PinInfo().triesLeft, 5U);

    SpoilAnswers("80 D6", lose);
    // Here the PIN change itself goes through and a later write is what fails. The event is still
    // due, and the next step uses "new" as the current PIN.
    EXPECT_NE(Change(UserPin(), "new"), 0U);
    EXPECT_NE(Events() & SLOT_EVENT_PIN_CHANGED, 0U);
    EXPECT_EQ(PinInfo(), (Info{6, 6, 0}));

    SpoilAnswers("80 24", lose);
    // Planted directly, to show that a change with an unknown outcome empties the cache: the old
    // PIN may no longer be the right one.
    fs().pinCache.encLen = 24;
    EXPECT_NE(Change("new", "newer"), 0U);
    EXPECT_EQ(fs().pinCache.encLen, 0U);
    EXPECT_NE(Events() & SLOT_EVENT_PIN_CHANGED, 0U);
}

TEST_F(PinTest, DevicePinAnswersAChallenge) {
    Attach();
    // Fetches a fresh challenge for each attempt. Only 8 of the 16 bytes are random and the rest
    // stay zero, which makes one full SM4 block that is encrypted without an IV or padding.
    const auto authenticate = [this](ByteSpan deviceKey) {
        Bytes challenge(16);
        EXPECT_EQ(driver.GenRand(kSlot, challenge.data(), 8), 0U);
        const Bytes proof = ReferenceEncrypt(KV_CIPHER_SM4, deviceKey, {}, challenge, false);
        return driver.VerifyDevicePin(kSlot, proof.data(), Size32(proof));
    };
    const ByteSpan initial(config.defaultAuthKey, config.defaultAuthKeyLen);
    const Bytes next = RandomBytes(16);
    // The device key can be replaced only after a successful proof with the current one.
    EXPECT_EQ(driver.ChangeDevicePin(kSlot, next.data(), 16), CardStatus(Sw::NotLoggedIn));
    EXPECT_EQ(authenticate(initial), 0U);
    EXPECT_EQ(driver.ChangeDevicePin(kSlot, next.data(), 16), 0U);
    EXPECT_EQ(authenticate(initial), WrongPin(5));
    EXPECT_EQ(authenticate(next), 0U);

    // Again five tries left, not four, because the successful proof just before had reset the
    // counter. This route counts against the transport PIN, and the user's counter stays at 6.
    EXPECT_EQ(driver.VerifyPin(kSlot, 0, SLOT_PIN_SM4, next.data(), 16), WrongPin(5));
    EXPECT_EQ(card().TriesLeft(sim::Pin::Transport), 5U);
    EXPECT_EQ(PinInfo().triesLeft, 6U);
}

TEST_F(PinTest, BadRequestsNeverReachTheCard) {
    Attach();
    // One buffer serves for two purposes: its full 65 bytes are a PIN that is too long, and its
    // first 16 a well-formed digest.
    const Bytes pin = RandomBytes(65);
    for (const PinType type : {SLOT_PIN_DEVICE, SLOT_PIN_DEVICE_CLASS2}) {
        EXPECT_EQ(driver.VerifyPin(kSlot, 0, type, pin.data(), 16), SLOT_E_INVALID_PARAM);
    }
    EXPECT_EQ(driver.VerifyPin(kSlot, 1, SLOT_PIN_USER, pin.data(), 16), SLOT_E_BAD_HANDLE);
    // The type is both input and output: an admin PIN that is already a digest comes back byte for
    // byte, and its type becomes SLOT_PIN_ADMIN. The refused call must leave the type as it was
    // for the next one.
    PinType type = SLOT_PIN_ADMIN_DIGEST;
    u32 length = 0;
    EXPECT_EQ(driver.PinDigest(kSlot, &type, pin.data(), 65, nullptr, &length), SLOT_E_INVALID_PARAM);
    EXPECT_EQ(Output(driver.PinDigest, &type, pin.data(), 16U), Bytes(pin.begin(), pin.begin() + 16));
    EXPECT_EQ(type, SLOT_PIN_ADMIN);
    EXPECT_TRUE(trace.empty());

    EXPECT_EQ(driver.UnblockPin(kSlot, 0, pin.data(), 15, pin.data(), 16), SLOT_E_INVALID_PARAM);
    SlotRemoteAuthInfo auth{.hashAlg = KV_HASH_SHA256};
    EXPECT_EQ(driver.UnblockPinRemote(kSlot, 0, &auth, nullptr, 0, pin.data(), 16), KV_E_BAD_DATA);
    auth.kind = 1;
    EXPECT_EQ(driver.UnblockPinRemote(kSlot, 0, &auth, nullptr, 0, pin.data(), 16), SLOT_E_INVALID_PARAM);
    EXPECT_TRUE(Sent("80 2C").empty());

    Attach({.formatted = false});
    EXPECT_EQ(driver.VerifyPin(kSlot, 0, SLOT_PIN_USER, pin.data(), 16), SLOT_E_NOT_FORMATTED);
}

TEST_F(PinTest, CacheLivesWhereTheProfileSays) {
    Attach();
    // SetPinCache takes its place from the profile, so the mode is set in config first.
    // GetPinCache is told the place, which lets stored() look into both whatever the mode.
    const auto store = [this](u32 mode, u32 encLen, PinType type = SLOT_PIN_USER) {
        config.pinCacheMode = mode;
        const PinCacheRecord record{.encLen = encLen};
        EXPECT_EQ(driver.SetPinCache(kSlot, 0, type, &record), 0U);
    };
    const auto stored = [this] {
        PinCacheRecord own{};
        PinCacheRecord shared{};
        EXPECT_EQ(driver.GetPinCache(kSlot, 0, SLOT_PIN_USER, PROFILE_CACHE_PROCESS, &own), 0U);
        EXPECT_EQ(driver.GetPinCache(kSlot, 0, SLOT_PIN_USER, PROFILE_CACHE_SHARED, &shared), 0U);
        return std::pair(u32{own.encLen}, u32{shared.encLen});
    };
    // Storing succeeds without effect when caching is off, and a fingerprint's entry does not show
    // up as the user's PIN.
    store(PROFILE_CACHE_OFF, 8);
    store(PROFILE_CACHE_PROCESS, 8, SLOT_PIN_FINGERPRINT_USER);
    EXPECT_EQ(stored(), std::pair(0U, 0U));
    PinCacheRecord record{};
    EXPECT_EQ(driver.GetPinCache(kSlot, 0, SLOT_PIN_USER, PROFILE_CACHE_OFF, &record), SLOT_E_NO_CACHED_PIN);

    // Each pair is what is left in the process's own cache and in the shared one. ClearPinCache
    // with 1 empties the first, with 0 the second, and with 2 neither.
    const std::pair<std::function<u32()>, std::pair<u32, u32>> clearings[] = {
        {[&] { return driver.ClearPinCache(kSlot, SLOT_PIN_USER, 2); }, {8, 24}},
        {[&] { return driver.ClearPinCache(kSlot, SLOT_PIN_USER, 1); }, {0, 24}},
        {[&] { return driver.ClearPinCache(kSlot, SLOT_PIN_USER, 0); }, {8, 0}},
        {[&] { return driver.ClearSecureState(kSlot, 0); }, {8, 0}},
        {[&] { return driver.ResetPinState(kSlot, 0, SLOT_PIN_USER); }, {0, 0}},
    };
    // Both caches are filled again before each clearing, so no row depends on the one before. The
    // lengths 8 and 24 tell them apart.
    for (const auto& [clear, left] : clearings) {
        store(PROFILE_CACHE_PROCESS, 8);
        store(PROFILE_CACHE_SHARED, 24);
        EXPECT_EQ(clear(), 0U);
        EXPECT_EQ(stored(), left);
    }
    store(PROFILE_CACHE_SHARED, 65);
    EXPECT_EQ(stored().second, 0U) << "a length that leaves the record reads as an empty one";
}

}  // namespace
