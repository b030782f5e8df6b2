// The Windows errors that the provider gives, as the u32 in which all results travel.
#pragma once

#include "common/types.h"

inline constexpr u32 kErrorNotEnoughMemory = 8;
inline constexpr u32 kErrorInvalidParameter = 87;
inline constexpr u32 kErrorMoreData = 234;
inline constexpr u32 kErrorNoMoreItems = 259;

inline constexpr u32 kNteBadKey = 0x80090003;
inline constexpr u32 kNteBadLen = 0x80090004;
inline constexpr u32 kNteBadData = 0x80090005;
inline constexpr u32 kNteBadSignature = 0x80090006;
inline constexpr u32 kNteBadVer = 0x80090007;
inline constexpr u32 kNteBadAlgId = 0x80090008;
inline constexpr u32 kNteBadFlags = 0x80090009;
inline constexpr u32 kNteBadType = 0x8009000A;
inline constexpr u32 kNteBadKeyState = 0x8009000B;
inline constexpr u32 kNteBadHashState = 0x8009000C;
inline constexpr u32 kNteNoKey = 0x8009000D;
inline constexpr u32 kNteExists = 0x8009000F;
inline constexpr u32 kNtePerm = 0x80090010;
inline constexpr u32 kNteNotFound = 0x80090011;
inline constexpr u32 kNteBadKeyset = 0x80090016;
inline constexpr u32 kNteKeysetNotDef = 0x80090019;
inline constexpr u32 kNteFail = 0x80090020;
inline constexpr u32 kNteSilentContext = 0x80090022;
inline constexpr u32 kNteTokenKeysetStorageFull = 0x80090023;
inline constexpr u32 kNteInvalidParameter = 0x80090027;
inline constexpr u32 kScardRemovedCard = 0x80100069;
inline constexpr u32 kScardCancelledByUser = 0x8010006E;

// `result`, but with `to` in the place of `from`.
constexpr u32 Renamed(u32 result, u32 from, u32 to) {
    return result == from ? to : result;
}
