// The one configuration record of the process. It is filled once from the compiled-in profile and then only read.
#pragma once

#include "common/types.h"
#include "config/device_config.h"

enum ProfilePinMode : u32 {
    PROFILE_PIN_NONE = 0,
    PROFILE_PIN_CACHED = 1,  // a cached PIN is accepted
    PROFILE_PIN_ALWAYS = 2,
};

enum ProfilePinCacheMode : u32 {
    PROFILE_CACHE_OFF = 0,
    PROFILE_CACHE_PROCESS = 1,
    PROFILE_CACHE_SHARED = 2,
};

// Indexes ProfileConfig::opPolicy.
enum ProfilePolicyEntry : u32 {
    PROFILE_POLICY_CREATE_KEY_SET,
    PROFILE_POLICY_GENERATE_KEY,
    PROFILE_POLICY_DECRYPT,
    PROFILE_POLICY_SIGN_PLAIN,
    PROFILE_POLICY_SIGN_TRANSACTION,
    PROFILE_POLICY_DELETE_KEY_SET,
    PROFILE_POLICY_IMPORT_KEY,
    PROFILE_POLICY_COUNT,
};

// Indexes ProfileConfig::uiTimeout.
enum ProfileTimeoutEntry : u32 {
    PROFILE_TIMEOUT_INIT_TOKEN,
    PROFILE_TIMEOUT_VERIFY_PIN,
    PROFILE_TIMEOUT_CHANGE_PIN,
    PROFILE_TIMEOUT_SIGN,
    PROFILE_TIMEOUT_RELEASE_KEY,
    PROFILE_TIMEOUT_GENERATE_KEY,
    PROFILE_TIMEOUT_UNBLOCK_PIN,
    PROFILE_TIMEOUT_COUNT,
};

struct ProfileOpPolicy {
    u32 pinMode;          // a ProfilePinMode
    u32 checkInitialPin;  // 1: a PIN that is still the initial one must be changed first
    u32 option;
};

// How long the key may wait for its user, and a flag that goes to the UI server with the notice.
struct ProfileUiTimeout {
    u32 seconds;
    u32 flag;
};

struct ProfileConfig {
    u32 customerCode;

    u32 userPinMinLen;
    u32 userPinMaxLen;
    u8 defaultUserPin[64];
    u32 defaultUserPinLen;
    u32 soPinMinLen;
    u32 soPinMaxLen;
    u8 defaultSoPin[64];
    u32 defaultSoPinLen;
    u32 authKeyMinLen;
    u32 authKeyMaxLen;
    u8 defaultAuthKey[64];
    u32 defaultAuthKeyLen;
    u32 labelMinLen;
    u32 labelMaxLen;
    char defaultLabel[32];

    u32 initPinChange;  // 1: initialising a token also changes a user PIN that is still the initial one
    u32 genKeyOption;   // 1: every new key takes its key slot as a signature key would
    u32 serialSource;   // 0: the token serial is the chip serial in hexadecimal; else the key's own serial
    u32 pinCacheMode;   // a ProfilePinCacheMode
    ProfileOpPolicy opPolicy[PROFILE_POLICY_COUNT];

    DeviceInitConfig device;

    char16_t uiServerPath[260];  // relative to the Program Files folder
    u32 noUi;
    u32 promptMode;
    ProfileUiTimeout uiTimeout[PROFILE_TIMEOUT_COUNT];

    char cspName[64];
    // The CryptoAPI identifiers of the SM algorithms.
    u32 algSm2Sign;
    u32 algSm2Keyx;
    u32 algSm3;
    u32 algSm1;
    u32 algSm4;
    u32 algSsf33;
    u32 keyImportMode;  // how the CSP imports key pairs: 1 and 3 enveloped, 2 through its hook, else plain

    u32 devAuthAlgId;
    char appName[33];
    char bankShortName[64];
    char makerCompany[64];
    u32 appMode;  // 0: applications are marker files named appNamePrefix + name; 2: the one application appName
    char appNamePrefix[16];
    char makerName[33];
    char pkcs11LibraryText[33];
    char tokenDescription[33];
    u8 code10002f[64];
    u32 code10002fLen;

    u32 keygenConfirm;    // bit 0: key generation shows a progress notice
    u32 remoteKeyType;    // 1 or 2: the table of hash codes for remote initialisation and unblocking
    u32 pinCacheSeconds;  // 0: a cached PIN does not expire
    u32 hasAppName;
    u32 fingerprintTriesCap;
    u32 noResumeCheck;  // nonzero: polling for events does not look for a wake from sleep
};

// Loads the record at the first call. A failed load gives NULL and is tried again at the next.
u32 KV_API GetProfileConfig(const ProfileConfig** out);

// What that load does, for any blob. A record that is missing, mistyped or too long for its field fails it.
u32 ProfileReadConfig(ByteSpan blob, ProfileConfig& config);
