#include "slot/pin_cache.h"

#include "build_settings.h"
#include "common/byte_cursor.h"
#include "common/crypto/cipher.h"
#include "common/crypto/hash.h"
#include "common/crypto/padding.h"
#include "common/os/system.h"
#include "slot/call.h"
#include "slot/fingerprint.h"
#include "slot/pin_digest.h"
#include "token/card/status.h"
#include "token/fs/image.h"

namespace {

constexpr std::string_view PinCacheKeyConstant = KV_PIN_CACHE_WORD;
static_assert(PinCacheKeyConstant.size() == 16);

constexpr u32 kMsPerSecond = 1000;

// Two-key triple DES takes the first 16 bytes.
using PinCacheKey = SecretArray<kSha1DigestSize>;

u32 SecondsSinceBoot() {
    return static_cast<u32>(KvGetTickCountMs() / kMsPerSecond);
}

u32 DerivePinCacheKey(SlotId slot, PinCacheKey& key) {
    SecretArray<PinCacheKeyConstant.size() + sizeof(slot)> seed;
    ByteWriter(seed).Put(TextBytes(PinCacheKeyConstant)).U32Le(slot);
    return KvHashData(KV_HASH_SHA1, seed.data(), Size32(seed), key.data()) != 0 ? 0 : KV_E_FAIL;
}

u32 EncryptCachedPin(SlotId slot, const PinDigest& pin, PinCacheRecord& record) {
    PinCacheKey key;
    KV_TRY(DerivePinCacheKey(slot, key));
    SecretArray<SLOT_MAX_PIN_LEN + kDesBlockSize> padded;
    u32 paddedLen = 0;
    KV_TRY(KvPadBlock(pin.bytes.data(), pin.len, KV_PAD_PKCS5, kDesBlockSize, padded.data(), &paddedLen));
    u32 encLen = sizeof(record.enc);
    KV_TRY(KvCipherEncryptEcb(KV_CIPHER_3DES_2KEY, key.data(), padded.data(), paddedLen, record.enc, &encLen));
    record.encLen = encLen;
    return 0;
}

// The record may lie in memory that other processes can write.
u32 DecryptCachedPin(SlotId slot, const PinCacheRecord& record, PinDigest& pin) {
    if (record.encLen > sizeof(record.enc)) return KV_E_BAD_LENGTH;
    PinCacheKey key;
    KV_TRY(DerivePinCacheKey(slot, key));
    pin.len = Size32(pin.bytes);
    KV_TRY(KvCipherDecryptEcb(KV_CIPHER_3DES_2KEY, key.data(), record.enc, record.encLen, pin.bytes.data(), &pin.len));
    KV_TRY(KvUnpadBlock(pin.bytes.data(), pin.len, KV_PAD_PKCS5, kDesBlockSize, pin.bytes.data(), &pin.len));
    return pin.len != 0 ? 0 : KV_E_BAD_DATA;
}

u32 VerifyRecord(const TokenContext& token, u32 app, PinType type, const PinCacheRecord& record) {
    PinDigest pin;
    if (DecryptCachedPin(token.slotId, record, pin) != 0) return SLOT_E_NO_CACHED_PIN;
    const auto verify = type == SLOT_PIN_USER ? token.driver.VerifyPin : token.driver.FpVerifyCached;
    return ForgetCachedPinsIfWrong(token, app, verify(token.slotId, app, type, pin.bytes.data(), pin.len));
}

u32 VerifyCachedPin(const TokenContext& token, u32 app, PinType type, u32 cacheMode) {
    Secret<PinCacheRecord> record;
    KV_TRY(token.driver.GetPinCache(token.slotId, app, type, cacheMode, &record));
    if (record.encLen == 0 || TokIsPinCacheExpired(record.expiry)) return SLOT_E_NO_CACHED_PIN;

    u32 triesLeft = 0;
    KV_TRY(token.driver.GetPinInfo(token.slotId, app, type, nullptr, &triesLeft, nullptr));
    if (triesLeft == 0) {
        token.driver.ClearPinCacheEntry(token.slotId, app, type);
        return SLOT_E_NO_CACHED_PIN;
    }
    return VerifyRecord(token, app, type, record);
}

// Does not look for events, so that forgetting works whatever state the token is in.
template <class Method>
u32 ForEachCachedType(SlotAppHandle handle, Method DriverFunctionList::*method) {
    const AppRef ref(handle);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot, kWithoutPoll));
    KV_TRY(CheckSession());
    for (const PinType type : kCachedPinTypes) KV_TRY((token->driver.*method)(ref.slot, ref.app, type));
    return 0;
}

}  // namespace

u32 TokStorePinCache(PinType type, const TokenContext* ctx, u32 app, const u8* pin, u32 pinLen) {
    if (type != SLOT_PIN_USER && type != SLOT_PIN_USER_DIGEST && type != SLOT_PIN_FINGERPRINT_USER) {
        return SLOT_E_INVALID_PARAM;
    }
    const ProfileConfig* config = nullptr;
    KV_TRY(GetConfig(&config));
    PinDigest digest;
    KV_TRY(digest.Compute(*ctx, type, pin, pinLen));

    Secret<PinCacheRecord> record;
    KV_TRY(EncryptCachedPin(ctx->slotId, digest, record));
    if (config->pinCacheSeconds != 0) record.expiry = SecondsSinceBoot() + config->pinCacheSeconds;
    return ctx->driver.SetPinCache(ctx->slotId, app, digest.type, &record);
}

bool TokIsPinCacheExpired(u32 expiry) {
    return expiry != 0 && expiry < SecondsSinceBoot();
}

void ForgetCachedPins(const TokenContext& token, u32 app) {
    for (const PinType type : kCachedPinTypes) token.driver.ClearPinCacheEntry(token.slotId, app, type);
}

u32 ForgetCachedPinsIfWrong(const TokenContext& token, u32 app, u32 result) {
    if (SLOT_IS_WRONG_PIN(result)) ForgetCachedPins(token, app);
    return result;
}

u32 ResetPinState(SlotAppHandle handle) {
    return ForEachCachedType(handle, &DriverFunctionList::ResetPinState);
}

u32 KV_API SlotCachePinClr(SlotAppHandle app) {
    return ForEachCachedType(app, &DriverFunctionList::ClearPinCacheEntry);
}

u32 KV_API SlotCachePinSet(SlotAppHandle app, const u8* pin, u32 pinLen) {
    return SlotCachePinSetEx(app, 1, pin, pinLen);
}

u32 KV_API SlotCachePinSetEx(SlotAppHandle app, u32 plain, const u8* pin, u32 pinLen) {
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(AcquireInSession(token, ref.slot));
    if (!Given(pin, pinLen)) return SLOT_E_INVALID_PARAM;
    return TokStorePinCache(plain == 1 ? SLOT_PIN_USER : SLOT_PIN_USER_DIGEST, &*token, ref.app, pin, pinLen);
}

u32 KV_API SlotCachePinVerify(SlotAppHandle app) {
    return SlotCachePinVerifyEx(app, 0);
}

u32 KV_API SlotCachePinVerifyEx(SlotAppHandle app, u32 fingerprintFirst) {
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(AcquireInSession(token, ref.slot));
    const ProfileConfig* config = nullptr;
    KV_TRY(GetConfig(&config));

    // For that bank a PIN in the shared record counts whatever the cache mode.
    if (config->customerCode == kCustomerVelm) {
        Secret<PinCacheRecord> record;
        KV_TRY(token->driver.GetPinCache(ref.slot, ref.app, SLOT_PIN_USER, PROFILE_CACHE_SHARED, &record));
        if (record.encLen != 0) {
            if (TokIsPinCacheExpired(record.expiry)) return SLOT_E_NO_CACHED_PIN;
            return VerifyRecord(*token, ref.app, SLOT_PIN_USER, record);
        }
    }
    if (config->pinCacheMode == PROFILE_CACHE_OFF) return SLOT_E_NO_CACHED_PIN;

    PinType first = (fingerprintFirst & 1) ? SLOT_PIN_FINGERPRINT_USER : SLOT_PIN_USER;
    KV_TRY(MapFingerprintPinType(app, first));
    const u32 result = VerifyCachedPin(*token, ref.app, first, config->pinCacheMode);
    if (result != SLOT_E_NO_CACHED_PIN || first == SLOT_PIN_USER) return result;
    return VerifyCachedPin(*token, ref.app, SLOT_PIN_USER, config->pinCacheMode);
}
