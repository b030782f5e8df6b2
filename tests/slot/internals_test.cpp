// What the bank's profile, its parser and its keys never ask of this layer, reached by changing them from inside.
#include <future>
#include <latch>

#include "common/library.h"
#include "config/profile_config.h"
#include "custom/token_tlv.h"
#include "slot/attach.h"
#include "slot/client.h"
#include "slot/events.h"
#include "slot/hash.h"
#include "slot/sign_data.h"
#include "tests/slot/slot_fixture.h"
#include "ui/records.h"

namespace {

// Changes the library's own objects between public calls: driver functions are replaced by
// lambdas, the loaded profile is edited in place, and the records of open hashes are altered. The
// tests then go through the public functions and look at the result, at the events heard and at
// whether the key is free again. Token and Record give access to objects that later calls on the
// same key use as well. The profile outlives a single test, so the fixture keeps a copy and puts
// it back. The tests without this fixture set up a bare SlotHost, since they count starts and
// stops themselves.
class Internals : public SlotTest {
protected:
    // Assigns through the reference and so restores the library's own profile. Being in the
    // destructor, it also happens after a failed ASSERT has left the test early.
    ~Internals() override { config = original_; }

    // Needs a key in kSlot. The lease is local and ends on return, so callers use the context
    // without holding it.
    static TokenContext& Token() {
        TokenLease token;
        EXPECT_OK(token.Acquire(kSlot));
        return *token;
    }
    // Searches in the context of kSlot, so the hash has to belong to the key in that slot.
    static HashRecord& Record(SlotHashHandle hash) {
        HashRecord* record = nullptr;
        EXPECT_OK(FindHashRecord(Token(), hash, &record));
        return *record;
    }

    // A reference to the loaded profile, not a copy: what a test assigns here is what the library
    // reads next. The getter gives out a const pointer, hence the cast.
    ProfileConfig& config = []() -> ProfileConfig& {
        const ProfileConfig* loaded = nullptr;
        GetProfileConfig(&loaded);
        return const_cast<ProfileConfig&>(*loaded);
    }();

private:
    // Has to be declared after config: members are initialized in the order of their declaration,
    // and the copy reads through that reference.
    const ProfileConfig original_ = config;
};

TEST(SlotClient, StubsWorkOnlyBetweenTheFirstStartAndTheLastStop) {
    SlotHost host;
    host.AddKey();
    TokenInfo info{};
    EXPECT_RESULT(CallSlotGetTokenInfo(kSlot, &info), SLOT_E_LIST_NOT_LOADED);
    EXPECT_EQ(info.cbSize, 0U);
    // Success is 0, so joining the results with | lets either failure through to the check.
    for (int i = 0; i < 2; ++i) ASSERT_OK(KvLibInit() | SlotClientInit());
    EXPECT_OK(SlotClientFinal());

    SlotId slot = 0;
    // On entry the room in slots, on return the number found.
    u32 count = 1;
    EXPECT_OK(CallSlotList(SLOT_LIST_PRESENT, &slot, &count));
    EXPECT_OK(CallSlotGetTokenInfo(slot, &info));
    EXPECT_EQ(info.version, TOKEN_INFO_VERSION);
    // An entry that is null in a loaded list gives SLOT_E_NO_ENTRY, which differs from the result
    // for a list that is not loaded.
    SlotClientList.SlotLock = nullptr;
    EXPECT_RESULT(CallSlotLock(slot), SLOT_E_NO_ENTRY);

    // Makes the next stop fail for want of its entry. KvLibInit was by then called three times and
    // SlotClientFinal too, one of them failing; the last line finds no start left over, so the
    // failed stop gave back its start as well.
    const auto stop = std::exchange(SlotClientList.SlotLibFinal, nullptr);
    EXPECT_OK(KvLibInit());
    EXPECT_RESULT(SlotClientFinal(), SLOT_E_NO_ENTRY);
    SlotClientList.SlotLibFinal = stop;
    EXPECT_OK(SlotClientFinal());
    EXPECT_RESULT(CallSlotUnlock(slot), SLOT_E_LIST_NOT_LOADED);
    EXPECT_RESULT(KvLibFinal(), KV_E_NOT_STARTED);
}

// Whatever the order in which threads start and stop it, the library starts once and stops with the last stop.
TEST(SlotLibrary, ThreadsThatStartItAtOnceStartItOnce) {
    SlotHost host;
    host.AddKey();
    // The size has to be set before the entry point is called, as it decides how much of the list
    // is filled in.
    SlotFunctionList api{.cbSize = sizeof(SlotFunctionList)};
    ASSERT_OK(host.EntryPoint()(&api));
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        // A latch serves only once, so each round has its own. Both threads wait at it and then
        // start the library as nearly together as possible.
        std::latch ready(2);
        const auto start = [&] {
            ready.arrive_and_wait();
            return api.SlotLibInit();
        };
        // The async policy is needed: a deferred call would run inside get() and wait there for a
        // second thread that has not begun.
        auto first = std::async(std::launch::async, start);
        auto second = std::async(std::launch::async, start);
        ASSERT_OK(first.get());
        ASSERT_OK(second.get());
        EXPECT_OK(api.SlotLibFinal());
        EXPECT_OK(api.SlotLibFinal());
        EXPECT_RESULT(api.SlotLibFinal(), KV_E_NOT_STARTED);
        // The lower library has to be stopped as well. Had both threads started it, one start
        // would be left and this call would succeed.
        ASSERT_EQ(ResultText(KvLibFinal()), ResultText(KV_E_NOT_STARTED)) << "started twice in round " << round;
    }
}

TEST_F(Internals, AnExceptionBecomesAResultAndFreesTheKey) {
    Plug();
    // The exception leaves the driver in the middle of a public call. The call has to turn it into
    // KV_E_NO_MEMORY and still let go of the key.
    Token().driver.SelectFile = [](u32, u32) -> u32 { throw std::bad_alloc(); };
    EXPECT_RESULT(SlotSelectFile(kSlot, 1), KV_E_NO_MEMORY);
    EXPECT_TRUE(IsFree(kSlot));
}

TEST_F(Internals, AKeyThatComesBackSurvivesTheLateDetachOfAnotherThread) {
    Plug();
    Listen();
    // While this thread holds the key, the watcher can notice the removal but cannot finish
    // detaching.
    ASSERT_OK(SlotLock(kSlot));
    key().Pull();
    auto watcher = std::async(std::launch::async, [&] { return Slots(); });
    // Waits until no slot is listed as present, which shows that the removal has been noticed;
    // only then may the key come back.
    for (SlotIds open; open.List(SLOT_LIST_PRESENT) == 0 && open.count != 0;) std::this_thread::yield();
    key().Plug();
    EXPECT_EQ(Slots(), std::vector{kSlot});
    // Lets the watcher go on with its detach, which is late by now and must not take away the key
    // that has returned.
    EXPECT_OK(SlotUnlock(kSlot));
    watcher.get();
    EXPECT_TRUE(IsFree(kSlot));
    // Two threads saw the change, yet it is heard as one removal and one insertion.
    EXPECT_EQ(Heard(), (std::vector{Event(SLOT_EVENT_REMOVED), Event(SLOT_EVENT_INSERTED)}));
}

TEST_F(Internals, ComingAndGoingHideOtherEvents) {
    Listen();
    // The change is dropped because the same word also reports a coming or going, and the removal
    // is heard before the insertion whatever the order of the flags.
    DispatchDeviceEvents(SLOT_EVENT_INSERTED | SLOT_EVENT_REMOVED | SLOT_EVENT_CHANGED, kSlot);
    // With neither coming nor going in the word, both other events are heard; the bit 0x800 gives
    // none.
    DispatchDeviceEvents(SLOT_EVENT_OTHER | SLOT_EVENT_APP_DELETED | 0x800, kSlot);
    EXPECT_EQ(Heard(), (std::vector{Event(SLOT_EVENT_REMOVED), Event(SLOT_EVENT_INSERTED),
                                    Event(SLOT_EVENT_APP_DELETED), Event(SLOT_EVENT_OTHER)}));
}

TEST_F(Internals, TheComputerHashesTheBlocksBeforeTheDisplayPart) {
    const SlotCntHandle cnt = PlugAndLogIn();
    const std::string message = std::string(300, '-') + "Pay 5";
    const struct {
        u32 bits;
        u32 id;
        // The last block boundary before the display part at byte 300. SHA-1 has blocks of 64
        // bytes and SHA-384 of 128, and both give 256. For SM2 a 32-byte hash of signer and key
        // goes before the message, so the boundary is sought below 332, which gives 5 * 64 = 320.
        u32 tokenOffset;
    } cases[] = {{1024, KV_HASH_SHA1, 256}, {1024, SLOT_HASH_SHA384, 256}, {kSm2Bits, SLOT_HASH_SM3, 320}};
    for (const auto& c : cases) {
        const ReferenceKey key = Generate(cnt, kSignature, c.bits);
        const SlotHashHandle hash = Hash(kSlot, c.id, TextBytes(message));
        ASSERT_OK(ParseHashDisplayData(kSlot, Record(hash)));
        // Replaces what the parser has just set, so it has to come after it. From byte 300 on the
        // message is "Pay 5".
        Record(hash).signPart.displayOffset = 300;
        Bytes signature(key.IsRsa() ? 128 : 64);
        u32 len = Size32(signature);
        EXPECT_OK(SlotCntSignHash(cnt, kSignature, hash, signature.data(), &len));
        EXPECT_EQ(Record(hash).signPart.tokenOffset, c.tokenOffset);
        EXPECT_EQ(card().Screen(), "Pay 5");
        // Verified over the whole message, so the part hashed here and the part hashed in the key
        // have to join without a gap or an overlap.
        EXPECT_TRUE(key.VerifiesMessage(ToHashAlgId(c.id), TextBytes(message), signature)) << c.id;
    }
}

TEST_F(Internals, WithoutTheDataOnlyRsaCanSign) {
    const SlotCntHandle cnt = PlugAndLogIn();
    const Bytes data = RandomBytes(10);
    const auto hashAndLose = [&](KvHashAlgId alg) {
        SlotHashHandle hash = 0;
        EXPECT_OK(SlotHashInit(kSlot, alg, &hash));
        KvAppendBuffer& retained = *Record(hash).retained;
        retained.used = retained.capacity = 0xFFFFFFFA;  // so that it cannot grow
        // Ten more bytes would take the buffer to 0xFFFFFFFA + 10, beyond 32 bits. Hashing still
        // succeeds; only the copy of the data is lost.
        EXPECT_OK(SlotHashData(hash, data.data(), Size32(data), 1));
        return hash;
    };
    const ReferenceKey key = Generate(cnt, kSignature, 1024);
    // An RSA signature needs nothing but the digest, which was computed as the data came in.
    EXPECT_TRUE(key.VerifiesMessage(KV_HASH_SHA256, data, Sign(cnt, hashAndLose(KV_HASH_SHA256))));
    Generate(cnt, kSignature, kSm2Bits);
    u32 len = 0;
    // SM2 has to put a value made from the signer's public key before the message, so it needs the
    // data again. Even asking for the length is refused.
    EXPECT_RESULT(SlotCntSignHash(cnt, kSignature, hashAndLose(KV_HASH_SM3), nullptr, &len), SLOT_E_HASH_STATE);
}

TEST_F(Internals, TheCacheFollowsItsModeAndLifetime) {
    Plug();
    config.pinCacheSeconds = 600;
    for (const u32 mode : {PROFILE_CACHE_PROCESS, PROFILE_CACHE_SHARED}) {
        config.pinCacheMode = mode;
        EXPECT_OK(VerifyPin(kSlot, kPin));
        // 300 of the 600 seconds have passed, so the PIN still counts.
        twinMachine.clockAheadMs += 300'000;
        EXPECT_OK(SlotCachePinVerify(kSlot));
        // Now 602 seconds after the login but only 302 after the last use: using the PIN does not
        // extend its life.
        twinMachine.clockAheadMs += 302'000;
        EXPECT_RESULT(SlotCachePinVerify(kSlot), SLOT_E_NO_CACHED_PIN);
    }
    config.pinCacheMode = PROFILE_CACHE_OFF;
    EXPECT_OK(VerifyPin(kSlot, kPin));
    EXPECT_RESULT(SlotCachePinVerify(kSlot), SLOT_E_NO_CACHED_PIN);
}

TEST_F(Internals, DialogsAreToldWhichKeyTheyAreFor) {
    Plug();
    EXPECT_OK(SlotChangeLabel(kSlot, "Savings"));
    // The failed try leaves five, the number expected in the record below.
    EXPECT_RESULT(VerifyPin(kSlot, "000000"), WrongPin(5));
    const std::string serial = card().TokenSerial();
    // Each item is a 16-bit tag, a 16-bit length and the value, low byte first. 0200 0700 is tag 2
    // with the seven letters of "Savings", and the feature word 0x11223344 appears as 44332211.
    const Bytes expected = Join({Hex("0100"), BytesOf(static_cast<u16>(serial.size())), TextBytes(serial),
                                 Hex("0200 0700"), TextBytes("Savings"), Hex("0300 0400 05000000 0800 0400 44332211")});
    ASSERT_OK(SlotLock(kSlot));
    CosFeatureRecord* features = nullptr;
    ASSERT_OK(TokGetCosFeatureRecord(kSlot, &features));
    // Changes the library's own record through the pointer, so the value shows up in what is built
    // below.
    features->featureDword = 0x11223344;
    for (u32 kind = 0; kind <= UI_KIND_REMOTE_UNBLOCK; ++kind) {
        const auto get = [&](u8* out, u32* len) {
            // The function counts in 16 bits while Fetch passes 32, so the length is copied in and
            // back out.
            auto shortLen = static_cast<u16>(*len);
            const u32 result = CustGetTokenInfoTlv(kSlot, SLOT_APP_DEFAULT, kind, out, &shortLen);
            *len = shortLen;
            return result;
        };
        // Kinds outside this range, and the prompt, get an empty record. They succeed even with a
        // null length, which the described kinds refuse.
        const bool described = kind >= UI_KIND_GET_PIN && kind <= UI_KIND_CHANGE_LABEL && kind != UI_KIND_PROMPT;
        EXPECT_EQ(Fetch(get, KV_E_NO_MEMORY), described ? expected : Bytes()) << kind;
        EXPECT_RESULT(CustGetTokenInfoTlv(kSlot, SLOT_APP_DEFAULT, kind, nullptr, nullptr),
                      described ? KV_E_INVALID_PARAM : 0);
    }
    EXPECT_OK(SlotUnlock(kSlot));
}

TEST_F(Internals, AFixedApplicationIsNeverErased) {
    PlugAndLogIn();
    config.appMode = 2;
    SlotAppHandle app = 0;
    EXPECT_RESULT(SlotAppCreate(kSlot, "other", nullptr, 0, 0, kPin, 6, 6, 0, &app), SLOT_E_NOT_SUPPORTED);
    // Creating and deleting the fixed application both report success without doing it; the
    // container found afterwards shows that its contents are still there.
    EXPECT_OK(SlotAppCreate(kSlot, config.appName, nullptr, 0, 0, kPin, 6, 6, 0, &app));
    EXPECT_OK(SlotAppDelete(kSlot, config.appName));
    EXPECT_OK(SlotAppOpen(kSlot, config.appName, &app));
    SlotCntHandle cnt = 0;
    EXPECT_OK(SlotCntFind(app, "first", &cnt));
    // The same name that was just opened is refused once the mode is 1.
    config.appMode = 1;
    EXPECT_RESULT(SlotAppOpen(kSlot, config.appName, &app), SLOT_E_INVALID_PARAM);
}

TEST_F(Internals, OtherTokensHaveTheirOwnApplicationsAndObjectHandles) {
    Plug();
    Token().tokenClass = TOKEN_COS_MULTI_APP;
    // Stands in for the card: it reports application 5, and the comma lets the lambda return 0 for
    // success.
    Token().driver.AppOpen = [](u32, const char*, u32* app) { return *app = 5, 0U; };
    SlotAppHandle app = 0;
    EXPECT_OK(SlotAppOpen(kSlot, "any", &app));
    // The application number goes above the slot in the lowest byte: (5 << 8) | 1.
    EXPECT_EQ(app, 0x501U);
    EXPECT_RESULT(SlotAppCreate(kSlot, "any", "short", 5, 6, kPin, 6, 6, 0, &app), SLOT_E_INVALID_PARAM);

    SlotObjectHandle object = 0;
    EXPECT_OK(SlotObjectGetHandle(app, SLOT_OBJECT_TYPE_EXTENDED, 0x42, &object));
    EXPECT_EQ(object, 0x90500042U);
    using Parts = std::array<u32, 3>;
    // The third and fourth digits of a handle from the top, counted from 0 as digits one and two,
    // hold application 5, which the slot completes to 0x501. The top digit selects the type. The
    // identifier is the low 20 bits, as in 0x10007, but for the extended type the low 24 bits, as
    // in 0x500042.
    for (const auto& [handle, expected] : {std::pair{object, Parts{SLOT_OBJECT_TYPE_EXTENDED, 0x500042, app}},
                                           {0x40510007U, {0x8004, 0x10007, app}},
                                           {0x10510007U, {1, 0x10007, app}}}) {
        Parts parts{};
        EXPECT_OK(SlotObjectParseHandle(kSlot, handle, parts.data(), &parts[1], &parts[2]));
        EXPECT_EQ(parts, expected);
    }
    EXPECT_RESULT(SlotObjectParseHandle(kSlot, 0x80000000, nullptr, nullptr, nullptr), SLOT_E_INVALID_PARAM);
}

TEST_F(Internals, AFingerprintIsRegisteredOnceAndRemovedOnlyIfThere) {
    Plug();
    // The driver's own refusal shows that it was asked.
    Token().driver.FpEnum = [](u32, u32, PinType, u8* indexes, u32* count) { return *indexes = 3, *count = 1, 0U; };
    const PinType type = SLOT_PIN_FINGERPRINT_USER;
    // Index 3 is the one the driver lists, so registering it again ends before the driver is asked
    // to.
    EXPECT_RESULT(SlotFpRegister(kSlot, type, 3, 0, "thumb"), SLOT_E_EXISTS);
    EXPECT_RESULT(SlotFpRegister(kSlot, type, 4, 0, "thumb"), SLOT_E_NOT_SUPPORTED);
    // The alias has 17 characters and is refused before the driver is reached.
    EXPECT_RESULT(SlotFpRegister(kSlot, type, 4, 0, "seventeen letters"), SLOT_E_INVALID_PARAM);
    // Index 4 is not listed, so there is nothing to remove and the call succeeds without the
    // driver; index 3 is passed on to it.
    EXPECT_OK(SlotFpUnregister(kSlot, type, 4));
    EXPECT_RESULT(SlotFpUnregister(kSlot, type, 3), SLOT_E_NOT_SUPPORTED);
}

}  // namespace
