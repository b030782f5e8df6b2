/*
 * Builds the process's configuration from the compiled-in profile and keeps the one copy of it.
 * GetProfileConfig does this at the first call, behind a spin lock, by way of ProfileReadConfig,
 * which parses the blob into a temporary store and runs the section readers over it. They share
 * one FieldReader, so reading goes on past a bad record and the first error comes out at the end.
 * Their order matters: the device section copies a number that the token section has read, and the
 * names come last, once the store has been switched to English.
 */
#include "config/profile_config.h"

#include <atomic>

#include "common/os/system.h"
#include "common/spin_lock.h"
#include "config/device_filters.h"
#include "config/profile_blob.h"
#include "config/profile_text.h"

namespace {

using namespace ProfileKey;

// Reads records into fields, and keeps the first failure.
class FieldReader {
public:
    explicit FieldReader(const ProfileStore* store) : store_(store) {}

    [[nodiscard]] u32 Result() const { return result_; }

    void Number(ProfileItemKey key, u32& field) { Note(ProfileGetU32(store_, key, &field)); }

    // The length goes in as the capacity of the field, 64 for a default PIN, and comes back
    // through the same variable as the length of the value.
    void Binary(ProfileItemKey key, MutableByteSpan field, u32& len) {
        len = Size32(field);
        Note(ProfileGetBinary(store_, key, field.data(), &len));
    }

    void Text(ProfileItemKey key, std::span<char> field) {
        u32 len = Size32(field);
        Note(ProfileGetString(store_, key, field.data(), &len));
    }

    void UiServerPath(std::span<char16_t> field) {
        u32 len = Size32(field);
        Note(ProfileGetWideString(store_, field.data(), &len));
    }

private:
    // Later failures do not replace the first one, and no failure stops the reading.
    void Note(u32 result) {
        if (result_ == 0) result_ = result;
    }

    const ProfileStore* store_;
    u32 result_ = 0;
};

// An entry of an array takes a number from its own record, and one bit from a word that all entries share.
struct EntrySource {
    ProfileItemKey key;
    u32 bit;
};

// Rows stand in the order of ProfilePolicyEntry, because ReadPinPolicy uses one index for both
// arrays. The bits follow an order of their own: a word of 0x0A has bits 1 and 3 set, and so marks
// deleting a key set and decrypting. A row left out would still compile, as key 0, which is no
// number key and would fail the load.
constexpr EntrySource kPolicySources[PROFILE_POLICY_COUNT] = {
    {kPinToCreateKeySet, 0},    {kPinToGenerateKey, 2},  {kPinToDecrypt, 3},   {kPinToSignPlain, 4},
    {kPinToSignTransaction, 5}, {kPinToDeleteKeySet, 1}, {kPinToImportKey, 7},
};

// In the order of ProfileTimeoutEntry, again with bits that do not follow the rows: a word of 0x40
// flags only the wait for PIN verification.
constexpr EntrySource kTimeoutSources[PROFILE_TIMEOUT_COUNT] = {
    {kInitTokenSeconds, 1},   {kVerifyPinSeconds, 6},   {kChangePinSeconds, 8},   {kSignSeconds, 5},
    {kReleaseKeySeconds, 10}, {kGenerateKeySeconds, 2}, {kUnblockPinSeconds, 12},
};

void ReadTokenSection(FieldReader& read, ProfileConfig& config) {
    read.Number(kCustomerCode, config.customerCode);
    read.Number(kUserPinMinLen, config.userPinMinLen);
    read.Number(kUserPinMaxLen, config.userPinMaxLen);
    read.Binary(kDefaultUserPin, config.defaultUserPin, config.defaultUserPinLen);
    read.Number(kSoPinMinLen, config.soPinMinLen);
    read.Number(kSoPinMaxLen, config.soPinMaxLen);
    read.Binary(kDefaultSoPin, config.defaultSoPin, config.defaultSoPinLen);
    read.Number(kAuthKeyMinLen, config.authKeyMinLen);
    read.Number(kAuthKeyMaxLen, config.authKeyMaxLen);
    read.Binary(kDefaultAuthKey, config.defaultAuthKey, config.defaultAuthKeyLen);
    read.Number(kLabelMinLen, config.labelMinLen);
    read.Number(kLabelMaxLen, config.labelMaxLen);
    read.Text(kDefaultLabel, config.defaultLabel);
    read.Number(kInitPinChange, config.initPinChange);
    read.Number(kGenKeyOption, config.genKeyOption);
    read.Number(kSerialSource, config.serialSource);
}

void ReadPinPolicy(FieldReader& read, ProfileConfig& config) {
    read.Number(kPinCacheMode, config.pinCacheMode);
    u32 checks = 0;
    read.Number(kInitialPinChecks, checks);
    for (u32 i = 0; i < PROFILE_POLICY_COUNT; ++i) {
        read.Number(kPolicySources[i].key, config.opPolicy[i].pinMode);
        config.opPolicy[i].checkInitialPin = checks >> kPolicySources[i].bit & 1;
    }
}

void ReadDeviceSection(FieldReader& read, const ProfileStore* store, ProfileConfig& config) {
    DeviceInitConfig& device = config.device;
    // Needs ReadTokenSection to have run, or the id would be 0.
    device.configId = config.customerCode;
    read.Number(kTransportMask, device.transportMask);
    for (u32 kind = 0; kind < DEVICE_FILTER_COUNT; ++kind) {
        // The record has just been reset, so without this both lists of a kind would enter with
        // room for no ids.
        device.include[kind].count = device.exclude[kind].count = kMaxFilterIds;
    }
    // Nothing is noted in the reader here: a profile without filters is no failure.
    ProfileGetDeviceFilters(store, ProfileFilterSet::Include, device.include);
    ProfileGetDeviceFilters(store, ProfileFilterSet::Exclude, device.exclude);
}

void ReadUiSection(FieldReader& read, const ProfileStore* store, ProfileConfig& config) {
    read.UiServerPath(config.uiServerPath);
    read.Number(kNoUi, config.noUi);
    read.Number(kPromptMode, config.promptMode);
    u32 flags = 0;
    // Goes past the reader, so that an absent word does not fail the load. The getter writes only
    // on success, so the flags then stay 0.
    ProfileGetU32(store, kTimeoutFlags, &flags);  // may be absent
    for (u32 i = 0; i < PROFILE_TIMEOUT_COUNT; ++i) {
        read.Number(kTimeoutSources[i].key, config.uiTimeout[i].seconds);
        config.uiTimeout[i].flag = flags >> kTimeoutSources[i].bit & 1;
    }
}

void ReadCspSection(FieldReader& read, ProfileConfig& config) {
    read.Text(kCspName, config.cspName);
    read.Number(kAlgSm2Sign, config.algSm2Sign);
    read.Number(kAlgSm2Keyx, config.algSm2Keyx);
    read.Number(kAlgSm3, config.algSm3);
    read.Number(kAlgSm1, config.algSm1);
    read.Number(kAlgSm4, config.algSm4);
    read.Number(kAlgSsf33, config.algSsf33);
    read.Number(kKeyImportMode, config.keyImportMode);
}

void ReadNames(FieldReader& read, ProfileConfig& config) {
    read.Number(kDevAuthAlgId, config.devAuthAlgId);
    read.Text(kAppName, config.appName);
    read.Text(kBankShortName, config.bankShortName);
    read.Text(kMakerCompany, config.makerCompany);
    read.Text(kMakerName, config.makerName);
    read.Text(kPkcs11LibraryText, config.pkcs11LibraryText);
    read.Text(kTokenDescription, config.tokenDescription);
    read.Binary(kFixedCode, config.code10002f, config.code10002fLen);
}

volatile u32 loadLock = 0;
std::atomic<bool> loaded = false;
ProfileConfig processConfig;

}  // namespace

// A blob that does not parse leaves the record untouched, but a later failure leaves it partly
// filled. Use it only when the result is 0.
u32 ProfileReadConfig(ByteSpan blob, ProfileConfig& config) {
    ProfileStorePtr store;
    KV_TRY(ProfileLoad(blob.data(), Size32(blob), Out(store)));
    // Resets the whole record, so a repeated load keeps nothing of a failed one. Fields that no
    // section reads, such as appMode and pinCacheSeconds, stay 0.
    config = {.appNamePrefix = "tqr_app_", .remoteKeyType = 1};

    FieldReader read(store.get());
    ReadTokenSection(read, config);
    ReadPinPolicy(read, config);
    ReadDeviceSection(read, store.get(), config);
    ReadUiSection(read, store.get(), config);
    ReadCspSection(read, config);
    // These go onto the key or out to programs, and must not change with the machine's language.
    KV_TRY(ProfileSetLanguage(KV_LANG_ENGLISH, store.get()));
    ReadNames(read, config);
    config.hasAppName = config.appName[0] != '\0';
    return read.Result();
}

u32 KV_API GetProfileConfig(const ProfileConfig** out) {
    if (!out) return KV_E_INVALID_PARAM;
    *out = nullptr;
    if (!loaded) {
        // The flag is tested again under the lock, since another thread may have finished the load
        // while this one waited. It is set only after the record is complete, so a thread that
        // sees it without the lock also sees the filled record. A failed load returns before that,
        // and the flag stays false.
        const SpinGuard lock(loadLock);
        if (!loaded) KV_TRY(ProfileReadConfig(ProfileBlob, processConfig));
        loaded = true;
    }
    *out = &processConfig;
    return 0;
}
