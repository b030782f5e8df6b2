#include "slot/fingerprint.h"

#include <algorithm>

#include "common/byte_cursor.h"
#include "common/output.h"
#include "common/text.h"
#include "slot/call.h"
#include "slot/pin_cache.h"
#include "slot/pin_digest.h"

namespace {

constexpr u32 kAliasListRoomOffset = 4;

// The indexes that are in use.
class Fingerprints {
public:
    u32 Read(const TokenContext& token, u32 app, PinType type) {
        KV_TRY(token.driver.FpEnum(token.slotId, app, type, indexes_.data(), &count_));
        return count_ <= indexes_.size() ? 0 : COS_E_BAD_ANSWER;
    }
    [[nodiscard]] ByteSpan Span() const { return ByteSpan(indexes_).first(count_); }
    [[nodiscard]] bool Contains(u8 index) const { return std::ranges::count(Span(), index) != 0; }

private:
    std::array<u8, 16> indexes_{};
    u32 count_ = Size32(indexes_);
};

}  // namespace

u32 MapFingerprintPinType(SlotAppHandle app, PinType& type) {
    if (!IsFingerprintType(type)) return 0;
    TokenInfo info;
    KV_TRY(ReadTokenInfo(AppRef(app).slot, info));
    u32 count = 0;
    if (info.tokenClass == kFingerprintTokenClass) KV_TRY(SlotFpEnum(app, type, nullptr, &count));
    if (count == 0) type = PinBehindFingerprint(type);
    return 0;
}

u32 VerifyFingerprint(const TokenContext& token, u32 app, PinType type, u32 value) {
    PinDigest digest;
    digest.len = Size32(digest.bytes);
    const u32 result = token.driver.FpVerify(token.slotId, app, type, value, digest.bytes.data(), &digest.len);
    if (type != SLOT_PIN_FINGERPRINT_USER) return result;
    if (SLOT_IS_WRONG_PIN(result)) token.driver.ClearPinCacheEntry(token.slotId, app, type);
    if (result == 0 && digest.len != 0) TokStorePinCache(type, &token, app, digest.bytes.data(), digest.len);
    return result;
}

u32 SetFingerprintPinParam(SlotAppHandle app, PinType type, u32 value) {
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(AcquireInSession(token, ref.slot));
    if (!IsFingerprintType(type)) return SLOT_E_INVALID_PARAM;
    return VerifyFingerprint(*token, ref.app, type, value);
}

u32 KV_API SlotFpEnum(SlotAppHandle app, PinType type, u8* indexes, u32* count) {
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    if (!count) return SLOT_E_INVALID_PARAM;
    Fingerprints known;
    KV_TRY(known.Read(*token, ref.app, type));
    return KvGetBytesOut(known.Span(), indexes, count);
}

u32 KV_API SlotFpRegister(SlotAppHandle app, PinType type, u32 index, u32 driverArg, const char* name) {
    const auto finger = static_cast<u8>(index);
    if (!IsFingerprintType(type) || !name || finger >= SLOT_MAX_FINGERPRINTS) return SLOT_E_INVALID_PARAM;
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(AcquireInSession(token, ref.slot));
    if (BoundedLength(name, SLOT_MAX_FP_ALIAS_LEN) > SLOT_MAX_FP_ALIAS_LEN) return SLOT_E_INVALID_PARAM;
    Fingerprints known;
    KV_TRY(known.Read(*token, ref.app, type));
    if (known.Contains(finger)) return SLOT_E_EXISTS;
    return token->driver.FpRegister(ref.slot, ref.app, type, finger, driverArg, name);
}

u32 KV_API SlotFpUnregister(SlotAppHandle app, PinType type, u32 index) {
    const bool all = index == SLOT_FINGERPRINTS_ALL;
    if (!IsFingerprintType(type) || (index >= SLOT_MAX_FINGERPRINTS && !all)) return SLOT_E_INVALID_PARAM;
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(AcquireInSession(token, ref.slot));
    Fingerprints known;
    KV_TRY(known.Read(*token, ref.app, type));
    if (all ? known.Span().empty() : !known.Contains(static_cast<u8>(index))) return 0;
    return token->driver.FpUnregister(ref.slot, ref.app, type, index);
}

u32 KV_API SlotFpGetAlias(SlotAppHandle app, PinType type, u32 index, char* out, u32* len) {
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    if (!IsFingerprintType(type) || !len) return SLOT_E_INVALID_PARAM;
    std::array<char, SLOT_MAX_FP_ALIAS_LEN + 1> alias{};
    u32 aliasLen = Size32(alias);
    if (!out) return KvClaimOutput(aliasLen, out, len);
    KV_TRY(token->driver.FpGetAlias(ref.slot, ref.app, type, index, alias.data(), &aliasLen));
    alias.back() = '\0';
    return KvGetStringOut(alias.data(), Size32(FieldText(alias)), out, len);
}

u32 KV_API SlotFpEnumAlias(SlotAppHandle app, PinType type, u8* list) {
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    if (!IsFingerprintType(type) || !list) return SLOT_E_INVALID_PARAM;
    if (LoadLe<u32>(list + kAliasListRoomOffset) < SLOT_FP_ALIAS_LIST_SIZE) return SLOT_E_BUFFER_TOO_SMALL;
    std::array<u8, SLOT_FP_ALIAS_LIST_SIZE> aliases{};
    KV_TRY(token->driver.FpEnumAlias(ref.slot, ref.app, type, aliases.data()));
    StoreLe<u32>(&aliases[kAliasListRoomOffset], SLOT_FP_ALIAS_LIST_SIZE);
    std::ranges::copy(aliases, list);
    return 0;
}
