// How key pairs get into a container, and what can be learnt of them.
#include <climits>

#include "common/output.h"
#include "common/secret.h"
#include "slot/call.h"
#include "slot/fingerprint.h"
#include "slot/key_record.h"
#include "slot/sm2_order.h"
#include "slot/ui_info.h"
#include "ui/requests.h"

namespace {

constexpr u32 kEncryptedPubKeysSize = 16384;
constexpr u32 kKeygenInProgress = 1;
// The options of the import policy that let no fingerprint stand in for a cached PIN.
constexpr u32 kPolicyOptionUnset = 0;
constexpr u32 kPolicyOptionPinOnly = 3;

bool IsKeySize(u32 alg, u32 bits) {
    if (alg == SLOT_KEYGEN_RSA) return bits == 1024 || bits == 2048 || bits == 4096;
    return alg == SLOT_KEYGEN_ECC && bits == KV_SM2_BYTES * CHAR_BIT;
}

u32 ShowKeygenNotice(const AppRef& ref, UiSessionPtr& notice) {
    UiInfoRecord info{};
    KV_TRY(TokGetUiInfo(ref.slot, ref.app, UI_KIND_KEYGEN_NOTICE, &info));
    if (UiOpenProgressSession(&info, &kKeygenInProgress, Out(notice)) != 0) return SLOT_E_UI_FAILED;
    UiUpdateProgressSession(notice.get(), &kKeygenInProgress);
    return 0;
}

u32 WriteShortRecord(SlotCntHandle cnt, u32 keySpec, u32 publicOnly, const SlotKeyRecord* key) {
    KV_TRY(CheckSession());
    Secret<KvKeyRecord> full;
    KV_TRY(SlotKeyRecordToKv(key, full));
    return SlotCntWriteAsymKey(cnt, keySpec, publicOnly, &full);
}

u32 VerifyAgainForImport(const AppRef& ref) {
    const u32 result = SlotCachePinVerifyEx(ref.AppHandle(), 1);
    const ProfileConfig* config = nullptr;
    if (result != SLOT_E_NO_CACHED_PIN || GetConfig(&config) != 0) return result;
    const u32 option = config->opPolicy[PROFILE_POLICY_IMPORT_KEY].option;
    if (option == kPolicyOptionUnset || option == kPolicyOptionPinOnly) return result;
    TokenInfo info;
    if (ReadTokenInfo(ref.slot, info) != 0 || info.tokenClass != kFingerprintTokenClass) return result;
    return SlotVerifyPin(ref.AppHandle(), SLOT_PIN_FINGERPRINT_USER, nullptr, 0);
}

}  // namespace

u32 KV_API SlotCntGenKey(SlotCntHandle cnt, u32 keySpec, u32 alg, u32 bits, u32 flags) {
    const CntRef ref(cnt);
    TokenLease token;
    KV_TRY(AcquireInSession(token, ref.slot));
    const ProfileConfig* config = nullptr;
    KV_TRY(GetConfig(&config));
    if (!IsKeySize(alg, bits) || !IsKeySpec(keySpec)) return SLOT_E_INVALID_PARAM;

    token->driver.NotifyChange(ref.slot, SLOT_EVENT_GEN_KEY);
    UiSessionPtr notice;
    if (config->keygenConfirm & 1) KV_TRY(ShowKeygenNotice(ref, notice));
    return token->driver.CntGenKey(ref.slot, ref.app, ref.index, keySpec, alg, bits, flags);
}

u32 KV_API SlotGenTempAsymKey(SlotId slot, u32 alg, u32 bits, SlotKeyRecord* out) {
    KV_TRY(CheckSession());
    if (!out || (alg == SLOT_KEYGEN_RSA && bits > SLOT_KEY_RSA_MAX_BYTES * CHAR_BIT)) return SLOT_E_INVALID_PARAM;
    Secret<KvKeyRecord> full;
    full.keyType = alg;
    full.keyLen = bits / CHAR_BIT;
    KV_TRY(SlotGenTempAsymKey2(slot, alg, bits, &full));
    return SlotKeyRecordFromKv(full, *out);
}

u32 KV_API SlotGenTempAsymKey2(SlotId slot, u32 alg, u32 bits, KvKeyRecord* out) {
    TokenLease token;
    KV_TRY(AcquireInSession(token, slot));
    if (!IsKeySize(alg, bits) || !out) return SLOT_E_INVALID_PARAM;
    return token->driver.GenTempAsymKey(slot, alg, bits, out);
}

u32 KV_API SlotCntReadPubKey(SlotCntHandle cnt, u32 keySpec, SlotKeyRecord* out) {
    KV_TRY(CheckSession());
    if (!out) return SLOT_E_INVALID_PARAM;
    KvKeyRecord full;
    KV_TRY(SlotCntReadPubKey2(cnt, keySpec, &full));
    return SlotKeyRecordFromKv(full, *out);
}

u32 KV_API SlotCntReadPubKey2(SlotCntHandle cnt, u32 keySpec, KvKeyRecord* out) {
    const CntRef ref(cnt);
    TokenLease token;
    KV_TRY(AcquireInSession(token, ref.slot));
    if (!IsKeySpec(keySpec) || !out) return SLOT_E_INVALID_PARAM;
    KvSecureZero(out, sizeof(*out));
    return token->driver.CntReadPubKey(ref.slot, ref.app, ref.index, keySpec, out);
}

u32 KV_API SlotCntReadEncryptedPubKey(SlotAppHandle app, const u32* list, const SlotPubKeyProtectRequest* request,
                                      u8* out, u32* outLen) {
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    if (!list || list[0] > SLOT_MAX_PROTECTED_KEYS || !request || !outLen) return SLOT_E_INVALID_PARAM;
    Bytes keys(kEncryptedPubKeysSize);
    u32 len = Size32(keys);
    KV_TRY(token->driver.CntReadEncryptedPubKey(ref.slot, ref.app, list, request, keys.data(), &len));
    return KvGetBytesOut(keys.data(), len, out, outLen);
}

u32 KV_API SlotCntWritePubKey(SlotCntHandle cnt, u32 keySpec, const SlotKeyRecord* key) {
    return WriteShortRecord(cnt, keySpec, 1, key);
}

u32 KV_API SlotCntWritePriKey(SlotCntHandle cnt, u32 keySpec, const SlotKeyRecord* key) {
    return WriteShortRecord(cnt, keySpec, 0, key);
}

u32 KV_API SlotCntWriteAsymKey(SlotCntHandle cnt, u32 keySpec, u32 publicOnly, const KvKeyRecord* key) {
    const CntRef ref(cnt);
    TokenLease token;
    KV_TRY(AcquireInSession(token, ref.slot));
    if (!IsKeySpec(keySpec) || !key) return SLOT_E_INVALID_PARAM;
    const Secret<KvKeyRecord> copy(*key);
    return token->driver.CntWriteKeyPair(ref.slot, ref.app, ref.index, keySpec, &copy, publicOnly != 1);
}

u32 KV_API SlotCntEnvImportAsymKey(SlotCntHandle cnt, u32 wrapKeySpec, const SlotEnvelopeRecord* envelope,
                                   const SlotKeyRecord* pub) {
    return SlotCntEnvImportAsymKeyWithKeySpec(cnt, SLOT_KEYSPEC_EXCHANGE, wrapKeySpec, envelope, pub);
}

u32 KV_API SlotCntEnvImportAsymKeyWithKeySpec(SlotCntHandle cnt, u32 keySpec, u32 wrapKeySpec,
                                              const SlotEnvelopeRecord* envelope, const SlotKeyRecord* pub) {
    KV_TRY(CheckSession());
    Secret<KvKeyRecord> full;
    if (pub) KV_TRY(SlotKeyRecordToKv(pub, full));
    return SlotCntEnvImportAsymKey2(cnt, keySpec, wrapKeySpec, envelope, pub ? &full : nullptr);
}

u32 KV_API SlotCntEnvImportAsymKey2(SlotCntHandle cnt, u32 keySpec, u32 wrapKeySpec, const SlotEnvelopeRecord* envelope,
                                    const KvKeyRecord* pub) {
    const CntRef ref(cnt);
    TokenLease token;
    KV_TRY(AcquireInSession(token, ref.slot));
    if (!IsKeySpec(keySpec) || !envelope || wrapKeySpec > SLOT_KEYSPEC_SIGNATURE) return SLOT_E_INVALID_PARAM;
    SlotEnvelopeRecord offered = *envelope;
    const auto offer = [&] {
        return token->driver.CntEnvImportAsymKey(ref.slot, ref.app, ref.index, keySpec, wrapKeySpec, &offered, pub);
    };
    const u32 result = offer();

    const bool direct = offered.wrapKind == SLOT_ENVELOPE_DIRECT;
    const u8*& ciphertext = direct ? offered.encryptedKey : offered.wrappedKey;
    const u32 len = direct ? offered.encryptedKeyLen : offered.wrappedKeyLen;
    if (offered.sizeClass != SLOT_ENVELOPE_SM2 || !ciphertext || !MayNeedOtherOrder(result, len)) return result;
    const Bytes other = InOtherOrder(*token, {ciphertext, len});
    ciphertext = other.data();
    KV_TRY(VerifyAgainForImport(ref));
    return offer();
}

u32 KV_API SlotCntCheckKeypairMatch(SlotCntHandle cnt, u32 keySpec, u32* match) {
    const CntRef ref(cnt);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    if (!IsKeySpec(keySpec) || !match) return SLOT_E_INVALID_PARAM;
    return token->driver.CntCheckKeypairMatch(ref.slot, ref.app, ref.index, keySpec, match);
}

u32 KV_API SlotCntGetDevSignature(SlotCntHandle cnt, u32 keySpec, SlotDevSignRequest* request) {
    const CntRef ref(cnt);
    TokenLease token;
    KV_TRY(AcquireInSession(token, ref.slot));
    if (!IsKeySpec(keySpec) || !request) return SLOT_E_INVALID_PARAM;
    const u32 kind = request->kind;
    if (kind != SLOT_DEVSIGN_DATA && kind != SLOT_DEVSIGN_PUBLIC_KEY && kind != SLOT_DEVSIGN_TWO_HASHES) {
        return SLOT_E_INVALID_PARAM;
    }
    return token->driver.CntGetDevSignature(ref.slot, ref.app, ref.index, keySpec, request);
}
