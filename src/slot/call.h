// What the Slot functions share. Each asks the bank whether the session may use the key where that matters, acquires
// the token, checks its arguments and calls the driver, whose results pass through.
#pragma once

#include <kvtoken/slot.h>

#include "common/types.h"
#include "slot/functions.h"
#include "slot/handles.h"
#include "slot/hooks.h"
#include "token/context.h"
#include "token/key_spec.h"

// The most ids that a driver lists.
inline constexpr u32 kMaxListedIds = 512;
using IdList = std::array<u32, kMaxListedIds>;

inline constexpr TokAcquireMode kWithoutPoll{.pollEvents = 0};

inline u32 CheckSession() {
    return CallHook(SlotHookTable.CheckSession);
}

[[nodiscard]] inline u32 AcquireInSession(TokenLease& token, SlotId slot) {
    KV_TRY(CheckSession());
    return token.Acquire(slot);
}

// The keys of this bank: one file system and one pair of PINs.
inline bool IsSingleApp(const TokenContext& token) {
    return token.tokenClass == TOKEN_COS_SINGLE_APP;
}

inline bool IsMultiApp(const TokenContext& token) {
    return token.tokenClass == TOKEN_COS_MULTI_APP;
}

inline bool Given(const u8* data, u32 len) {
    return data && len != 0;
}

inline const CntKeyInfo& KeyInfoOf(const CntInfoRecord& info, u32 keySpec) {
    return keySpec == SLOT_KEYSPEC_SIGNATURE ? info.signature : info.exchange;
}

// The length of a caller's text, of which no more is read than it takes to find it too long.
inline u32 BoundedLength(const char* text, u32 maxLen) {
    u32 len = 0;
    while (text && len <= maxLen && text[len] != '\0') ++len;
    return len;
}

inline bool IsName(const char* name, u32 maxLen) {
    const u32 len = BoundedLength(name, maxLen);
    return len >= 1 && len <= maxLen;
}

template <class T>
void SetIfGiven(T* out, std::type_identity_t<T> value) {
    if (out) *out = value;
}

// The full record. A token without a file system has only the device part, and no flags.
inline u32 ReadTokenInfo(SlotId slot, TokenInfo& info) {
    info = {};
    info.cbSize = TOKEN_INFO_SIZE;
    info.version = TOKEN_INFO_VERSION;
    return SlotGetTokenInfo(slot, &info);
}
