// The default steps that reach the key and read its facts.
#include <kvtoken/token_objects.h>

#include "common/output.h"
#include "device/device_manager.h"
#include "token/card/capabilities.h"
#include "token/card/default_steps.h"
#include "token/card/parameter_commands.h"
#include "token/card/status.h"
#include "ui/payloads.h"

namespace {

// The key gives challenges of these lengths only.
constexpr u32 kLongChallenge = 2048;
constexpr u32 kShortChallenges[] = {8, 16, 32};

u32 ChallengeLength(size_t wanted) {
    if (wanted >= kLongChallenge) return kLongChallenge;
    const auto* fitting = std::ranges::lower_bound(kShortChallenges, wanted);
    return fitting != std::end(kShortChallenges) ? *fitting : fitting[-1];
}

ProfileUiTimeout TimeoutOf(const ProfileConfig& config, u32 operation) {
    switch (operation) {
        case UI_OP_SIGN: return config.uiTimeout[PROFILE_TIMEOUT_SIGN];
        case UI_OP_INIT_TOKEN: return config.uiTimeout[PROFILE_TIMEOUT_INIT_TOKEN];
        case UI_OP_VERIFY_PIN:
        case UI_OP_VERIFY_PIN_ON_KEY: return config.uiTimeout[PROFILE_TIMEOUT_VERIFY_PIN];
        case UI_OP_CHANGE_PIN:
        case UI_OP_CHANGE_PIN_FEW_TRIES:
        case UI_OP_CHANGE_PIN_ON_KEY:
        case UI_OP_SET_SIGN_TIMEOUT: return config.uiTimeout[PROFILE_TIMEOUT_CHANGE_PIN];
        case UI_OP_RELEASE_KEYS: return config.uiTimeout[PROFILE_TIMEOUT_RELEASE_KEY];
        case UI_OP_GENERATE_KEY: return config.uiTimeout[PROFILE_TIMEOUT_GENERATE_KEY];
        case UI_OP_UNBLOCK_PIN: return config.uiTimeout[PROFILE_TIMEOUT_UNBLOCK_PIN];
        default: return {};
    }
}

}  // namespace

u32 KV_API CosTransmit(u32 slot, const u8* cmd, u32 cmdLen, u8* resp, u32* respLen) {
    u16 version = 0;
    KV_TRY(CosGetVersion(slot, &version));
    const DevChannel channel = version <= kCosVersion202 ? DEV_CHANNEL_RSA : DEV_CHANNEL_SM2;
    CardAnswer answer(kDevMaxAnswer);
    u32 length = 0;
    KV_TRY(DevMgrTransmit(slot, channel, cmd, cmdLen, answer.data(), &length));
    return CosCopyAnswer(ByteSpan(answer).first(length), resp, respLen);
}

u32 KV_API CosGetSerial(u32 slot, u8* out, u32* len) {
    Bytes serial;
    KV_TRY(CosGetSerialTlv(slot, &serial));
    return KvGetBytesOut(serial, out, len);
}

u32 KV_API CosGetChallenge(u32 slot, u32 viaTransmit, u8* out, u32 len) {
    if (!out || len == 0) return SLOT_E_INVALID_PARAM;
    const Route route = viaTransmit == 1 ? Route::Secure : Route::Plain;
    for (MutableByteSpan rest(out, len); !rest.empty();) {
        SecretBytes challenge(ChallengeLength(rest.size()));
        KV_TRY(Apdu(Ins::GetChallenge, 0, 0, kClaIso).Expect(Size32(challenge)).SendExact(slot, route, challenge));
        ByteReader(challenge).Read(TakePiece(rest, challenge.size()));
    }
    return 0;
}

u32 KV_API CosReadFeatures(u32 slot, u8* out, u32 len) {
    // A key that cannot say what it can do may not be used for anything.
    return CosReadFeatureBlob(slot, {out, len}) == 0 ? 0 : SLOT_E_KEY_USAGE;
}

u32 KV_API CosGetUiTimeout(u32 slot, u32 operation, u32* seconds, u32* flags) {
    const ProfileConfig* config = nullptr;
    KV_TRY(GetConfig(&config));
    const ProfileUiTimeout timeout = TimeoutOf(*config, operation);
    *seconds = timeout.seconds;
    if (flags) *flags = timeout.flag;
    // The key's own limit is the one that counts, if it tells it.
    if (operation == UI_OP_SIGN) CosGetSignTimeout(slot, seconds);
    return 0;
}

u32 KV_API CosGenKeyPairOption(u32 /*slot*/, u32 /*app*/, u32 /*index*/, u32 /*keySpec*/, u32 /*alg*/, u32* option) {
    const ProfileConfig* config = nullptr;
    KV_TRY(GetConfig(&config));
    if (config->genKeyOption == 1) *option = SLOT_KEYSPEC_SIGNATURE;
    return 0;
}
