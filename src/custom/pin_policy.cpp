/*
 * Answers the Slot API's questions about PIN policy, PIN caching and signature length. For a
 * policy, the operation is looked up in a table that names its profile entry; the entry is copied,
 * and then tightened where the key itself would refuse to work without a PIN.
 */
#include "custom/pin_policy.h"

#include <algorithm>

#include "config/profile_config.h"
#include "slot/functions.h"

namespace {

constexpr u32 kUserPinCache = 1;
constexpr u32 kFallbackOfBareSign = 1;

// Which keys refuse an operation without the user's PIN, whatever the profile says.
enum class KeyWantsPin { AsProfiled, OnMultiApp, Always };

struct Rule {
    u32 operation;
    ProfilePolicyEntry entry;
    KeyWantsPin keyWantsPin;
};

// An operation without a row keeps the caller's preset PIN mode and initial PIN check. Each
// operation needs at most one row, since the search stops at the first.
constexpr Rule kRules[] = {
    {SLOT_OP_SIGN, PROFILE_POLICY_SIGN_PLAIN, KeyWantsPin::AsProfiled},
    // A key makes a private key only for a verified PIN.
    {SLOT_OP_GENERATE_KEY, PROFILE_POLICY_GENERATE_KEY, KeyWantsPin::Always},
    {SLOT_OP_DECRYPT, PROFILE_POLICY_DECRYPT, KeyWantsPin::AsProfiled},
    {SLOT_OP_SIGN_PLAIN, PROFILE_POLICY_SIGN_PLAIN, KeyWantsPin::AsProfiled},
    {SLOT_OP_SIGN_TRANSACTION, PROFILE_POLICY_SIGN_TRANSACTION, KeyWantsPin::AsProfiled},
    {SLOT_OP_DELETE_KEY_SET, PROFILE_POLICY_DELETE_KEY_SET, KeyWantsPin::OnMultiApp},
    {SLOT_OP_CREATE_KEY_SET, PROFILE_POLICY_CREATE_KEY_SET, KeyWantsPin::OnMultiApp},
    {SLOT_OP_IMPORT_KEY, PROFILE_POLICY_IMPORT_KEY, KeyWantsPin::AsProfiled},
};

bool KeyRefusesWithoutPin(const Rule& rule, u32 cosType) {
    return rule.keyWantsPin == KeyWantsPin::Always ||
           (rule.keyWantsPin == KeyWantsPin::OnMultiApp && cosType == TOKEN_COS_MULTI_APP);
}

ProfileOpPolicy PolicyOf(const Rule& rule, const ProfileConfig& config, u32 cosType) {
    ProfileOpPolicy policy = config.opPolicy[rule.entry];
    // A bare signature shares the profile entry of plain signing but not its fallback, which is
    // fixed.
    if (rule.operation == SLOT_OP_SIGN) policy.option = kFallbackOfBareSign;
    // Only a mode of no PIN is raised: key generation profiled with PROFILE_PIN_NONE gets
    // PROFILE_PIN_CACHED, and any other mode stays as the profile has it.
    if (KeyRefusesWithoutPin(rule, cosType) && policy.pinMode == PROFILE_PIN_NONE) policy.pinMode = PROFILE_PIN_CACHED;
    return policy;
}

}  // namespace

u32 KV_API CustGetPinPolicy(u32 slot, u32 operation, u32* pinMode, u32* checkInitialPin, u32* fallback) {
    const ProfileConfig* config = nullptr;
    TokenInfo info{.cbSize = TOKEN_INFO_SIZE, .version = TOKEN_INFO_VERSION};
    // Not through the in-process list, which is not loaded for a program that uses only the Slot API.
    if (GetProfileConfig(&config) != 0 || SlotGetTokenInfo(slot, &info) != 0) return 0;

    // `option` is not preset, so for an operation without a rule `fallback` receives 0.
    ProfileOpPolicy policy{.pinMode = *pinMode, .checkInitialPin = *checkInitialPin};
    // Logging in has no row in the table, so this stands: a cached PIN and no check of the initial
    // one.
    if (operation == SLOT_OP_LOG_IN) policy = {.pinMode = PROFILE_PIN_CACHED};
    const Rule* rule = std::ranges::find(kRules, operation, &Rule::operation);
    if (rule != std::end(kRules)) policy = PolicyOf(*rule, *config, info.cosType);

    *pinMode = policy.pinMode;
    *checkInitialPin = policy.checkInitialPin;
    if (fallback) *fallback = policy.option;
    return 0;
}

u32 KV_API CustGetPinCacheMode(u32 /*ignored*/, u32 what, u32* mode) {
    const ProfileConfig* config = nullptr;
    KV_TRY(GetProfileConfig(&config));
    *mode = what == kUserPinCache ? config->pinCacheMode : 0;
    return 0;
}

u32 KV_API CustGetSignatureLength(u32 /*slot*/, u32 keyType, u32 keyBits, u32 /*dataType*/, u32* sigLen) {
    // An SM2 signature is the two numbers r and s, each as long as the key: 256 bits give 2 * 32 =
    // 64 bytes. An RSA signature is as long as the modulus: 2048 bits give 256.
    const u32 keyBytes = keyBits / 8;
    *sigLen = keyType == KV_KEY_SM2 ? 2 * keyBytes : keyBytes;
    return 0;
}
