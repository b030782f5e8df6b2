// CryptoAPI's algorithm ids, and what they are to the Slot API. An id that does not fit is kNteBadAlgId.
#pragma once

#include <kvtoken/csp.h>
#include <kvtoken/keys.h>

#include "common/types.h"

inline constexpr u32 kAlgRsaSign = 0x2400;
inline constexpr u32 kAlgRsaKeyx = 0xA400;
inline constexpr u32 kAlgDes = 0x6601;
inline constexpr u32 kAlg3Des = 0x6603;
inline constexpr u32 kAlg3Des112 = 0x6609;
inline constexpr u32 kAlgAes128 = 0x660E;
inline constexpr u32 kAlgAes192 = 0x660F;
inline constexpr u32 kAlgAes256 = 0x6610;
inline constexpr u32 kAlgRc4 = 0x6801;
inline constexpr u32 kAlgMd5 = 0x8003;
inline constexpr u32 kAlgSha1 = 0x8004;
inline constexpr u32 kAlgSsl3ShaMd5 = 0x8008;
inline constexpr u32 kAlgSha256 = 0x800C;
inline constexpr u32 kAlgSha384 = 0x800D;
inline constexpr u32 kAlgSha512 = 0x800E;

struct SmAlgIds {
    u32 sm2Sign = KV_CALG_STD_SM2_SIGN;
    u32 sm2Keyx = KV_CALG_STD_SM2_KEYX;
    u32 sm3 = KV_CALG_STD_SM3;
    u32 sm1 = KV_CALG_STD_SM1;
    u32 sm4 = KV_CALG_STD_SM4;
    u32 ssf33 = KV_CALG_STD_SSF33;
};

// The bank's own ids, once the provider has started.
extern SmAlgIds CspSmAlgIds;

// From the standard id of an SM algorithm to the bank's, and back. Other ids stay as they are.
u32 CspAlgIdFromPublic(u32 algId);
u32 CspAlgIdToPublic(u32 algId);

struct PairKind {
    u32 keySpec;
    u32 keyType;  // KV_KEY_RSA or KV_KEY_SM2
};

u32 CspAsymAlgToKeySpec(u32 algId, PairKind& kind);
u32 CspPairAlgId(PairKind kind);
bool CspIsSm2AlgId(u32 algId);

// Block ciphers only.
u32 CspSymAlgToCipherId(u32 algId, KvCipherAlgId& cipher);
u32 CspHashAlgToSlotType(u32 algId, KvHashAlgId& hash);

// What the provider tells callers that it can do.
struct CspAlgDescription {
    u32 algId;
    std::string_view name;
    u32 bits;
    u32 maxBits = bits;
    u32 minBits = bits;
};

// kErrorNoMoreItems behind the last.
u32 CspDescribeAlg(u32 row, CspAlgDescription& description);
