/*
 * Sets up and tears down a simulated key in a fixed order. The constructor starts the library and
 * fetches the configuration and the driver list. Plug puts one key before the device manager, and
 * Open turns it into a token whose context is kept as slot data. A callback that Plug installs
 * fills `trace`, which Sent filters and Attach empties. Plug and the destructor both go through
 * Unplug, so the last key is gone before another comes or the library ends.
 */
#include "tests/support/token_fixture.h"

#include <algorithm>
#include <stdexcept>

#include "common/library.h"
#include "tests/support/require.h"
#include "token/card/default_steps.h"

namespace {

ProfileConfig testConfig;

u32 KV_API GetTestConfig(const ProfileConfig** out) {
    *out = &testConfig;
    return 0;
}

bool StartsWith(ByteSpan bytes, ByteSpan prefix) {
    // The size is compared first, because taking `first` of more bytes than there are is
    // undefined.
    return bytes.size() >= prefix.size() && std::ranges::equal(bytes.first(prefix.size()), prefix);
}

}  // namespace

const ProfileHooks ProfileHookTable = {sizeof(ProfileHooks), GetTestConfig, DrvGetFunctionList, {}};
const CosHooks CosHookTable = CosDefaultHooks();

TokenTest::TokenTest() : config(testConfig) {
    const ProfileConfig* bank = nullptr;
    RequireOk(KvLibInit(), "KvLibInit");
    RequireOk(GetProfileConfig(&bank), "GetProfileConfig");
    // Writes through the reference into testConfig, the object that GetTestConfig hands out. Each
    // test thus begins with the bank's values, whatever the test before it changed.
    config = *bank;
    driver.cbSize = sizeof(driver);
    RequireOk(TokGetDriverFunctionList(&driver, DEV_CLASS_STANDARD), "TokGetDriverFunctionList");
}

TokenTest::~TokenTest() {
    Unplug();
    KvLibFinal();
}

void TokenTest::Plug(sim::CardOptions options, const sim::KeyWays& ways) {
    static u32 lastSerial = 0;
    Unplug();
    rig_ = std::make_unique<KeyRig>();
    // A serial equal to the default counts as not given. The counter is static, so serials go on
    // rising from test to test.
    if (options.serial == sim::CardOptions().serial) options.serial = ++lastSerial;
    key_ = &rig_->AddKey(options, ways);
    card().OnTrace([this](const sim::Exchange& exchange) {
        trace.emplace_back(exchange.command.begin(), exchange.command.end());
    });

    DeviceInitConfig device = config.device;
    device.configId += options.serial;  // a device table of its own, so that the key gets the first slot
    device.include[DEVICE_FILTER_HID] = {1, {key_->deviceId()}};
    RequireOk(DevMgrInit(&device), "DevMgrInit");
    u32 removed[kMaxSlots];
    u32 arrived[kMaxSlots];
    u32 removedCount = kMaxSlots;
    u32 arrivedCount = kMaxSlots;
    RequireOk(DevMgrRefresh(removed, &removedCount, arrived, &arrivedCount), "DevMgrRefresh");
    // Exactly one key must have arrived, and in kSlot, since the other methods address that slot
    // only.
    RequireOk(arrivedCount == 1 && arrived[0] == kSlot ? 0 : DEV_E_DEVICE_ABSENT, "finding the key");
}

void TokenTest::Unplug() {
    if (!rig_) return;
    // The token and the device manager end while the simulated key still exists; the rig goes
    // last.
    Close();
    DevMgrFinal();
    rig_.reset();
}

u32 TokenTest::Open() {
    TokenContext context{};
    TokenIdBlock idBlock{};
    KV_TRY(driver.OpenToken(kSlot, &idBlock, &context.identity));
    context.slotId = kSlot;
    context.opening = DevMgrGetOpening(kSlot);
    context.tokenClass = idBlock.tokenClass;
    context.driver = driver;
    return DevMgrSetParam(kSlot, SLOT_DATA_TOKEN_CONTEXT, &context, sizeof(context));
}

void TokenTest::Close() {
    DevMgrLock(kSlot, kWaitForever);
    // Results are ignored, because Unplug also comes here when Open failed or was not called.
    driver.CloseToken(kSlot, 0);
    TokDropContext(kSlot);
}

void TokenTest::Attach(const sim::CardOptions& options, const sim::KeyWays& ways) {
    Plug(options, ways);
    RequireOk(Open(), "DrvOpenToken");
    // Drops the commands of the opening itself, so that a test counts only its own.
    trace.clear();
}

void TokenTest::Reopen() {
    Close();
    RequireOk(Open(), "DrvOpenToken");
}

Bytes TokenTest::Digest(std::string_view pin, PinType type) const {
    Bytes digest(SLOT_MAX_PIN_LEN);
    u32 length = Size32(digest);
    RequireOk(driver.PinDigest(kSlot, &type, TextBytes(pin).data(), Size32(pin), digest.data(), &length),
              "DrvPinDigest");
    // `length` went in as the room and came back as the size used.
    digest.resize(length);
    return digest;
}

void TokenTest::Login(std::string_view pin) const {
    const Bytes digest = Digest(pin.empty() ? AsText({config.defaultUserPin, config.defaultUserPinLen}) : pin);
    RequireOk(driver.VerifyPin(kSlot, 0, SLOT_PIN_USER, digest.data(), Size32(digest)), "DrvVerifyPin");
}

TokenFsContext& TokenTest::fs() {
    TokenFsContext* context = nullptr;
    RequireOk(TokGetFormattedFsContext(kSlot, &context), "TokGetFormattedFsContext");
    return *context;
}

std::vector<Bytes> TokenTest::Sent(std::string_view prefix) const {
    std::vector<Bytes> commands;
    std::ranges::copy_if(trace, std::back_inserter(commands),
                         [start = Hex(prefix)](const Bytes& command) { return StartsWith(command, start); });
    return commands;
}

void TokenTest::SpoilAnswers(std::string_view prefix, std::function<void(Bytes&)> spoil) const {
    card().FilterAnswers([start = Hex(prefix), spoil = std::move(spoil)](ByteSpan command, Bytes& answer) {
        if (StartsWith(command, start)) spoil(answer);
    });
}

void TokenTest::StopSpoiling() const {
    card().FilterAnswers({});
}
