/*
 * Translates algorithm ids between the standard ones, those in use in CspSmAlgIds, and the slot
 * layer's. The tables are written in standard ids, and each lookup translates the rows as it goes,
 * so a change to CspSmAlgIds takes effect at once. Both sets of ids start from the same defaults,
 * and until they differ the translation changes nothing.
 */
#include "csp/algorithms.h"

#include <algorithm>

#include <kvtoken/token_objects.h>

#include "csp/results.h"

constinit SmAlgIds CspSmAlgIds;

namespace {

constexpr SmAlgIds kStandardIds;
// Translate walks this list, so an SM id whose field is missing here would pass through
// untranslated.
constexpr u32 SmAlgIds::*kSmAlgorithms[] = {&SmAlgIds::sm2Sign, &SmAlgIds::sm2Keyx, &SmAlgIds::sm3,
                                            &SmAlgIds::sm1,     &SmAlgIds::sm4,     &SmAlgIds::ssf33};

// The tables hold the standard ids of the SM algorithms, which are translated as they are read.
struct Mapping {
    u32 algId;
    u32 slotId;
};

constexpr Mapping kCiphers[] = {
    {KV_CALG_STD_SSF33, KV_CIPHER_SSF33}, {KV_CALG_SSF33_F1, KV_CIPHER_SSF33}, {KV_CALG_SSF33_F2, KV_CIPHER_SSF33},
    {KV_CALG_STD_SM1, KV_CIPHER_SM1},     {KV_CALG_STD_SM4, KV_CIPHER_SM4},    {kAlgDes, KV_CIPHER_DES},
    {kAlg3Des112, KV_CIPHER_3DES_2KEY},   {kAlg3Des, KV_CIPHER_3DES_3KEY},     {kAlgAes128, KV_CIPHER_AES128},
    {kAlgAes192, KV_CIPHER_AES192},       {kAlgAes256, KV_CIPHER_AES256},
};

constexpr Mapping kHashes[] = {
    {kAlgMd5, KV_HASH_MD5},
    {kAlgSha1, KV_HASH_SHA1},
    {kAlgSha256, KV_HASH_SHA256},
    {kAlgSha384, KV_HASH_SHA384},
    {kAlgSha512, KV_HASH_SHA512},
    {KV_CALG_STD_SM3, KV_HASH_SM3},
    {kAlgSsl3ShaMd5, KV_HASH_MD5_SHA1},
};

// CspDescribeAlg addresses the rows by index, so their order is the order callers see. A row here
// does not make a cipher usable: RC4 has none in kCiphers, and CspSymAlgToCipherId refuses it.
constexpr CspAlgDescription kCspAlgTable[] = {
    {kAlgRsaSign, "RSA_SIGN", 1024, 4096},
    {kAlgRsaKeyx, "RSA_KEYX", 1024, 4096},
    {kAlgMd5, "MD5", 128},
    {kAlgSha1, "SHA-1", 160},
    {kAlgSsl3ShaMd5, "SSL3 SHAMD5", 288},
    {kAlg3Des, "3DES", 168},
    {kAlgDes, "DES", 56},
    {kAlgSha256, "SHA-256", 256},
    {kAlgSha384, "SHA-384", 384},
    {kAlgSha512, "SHA-512", 512},
    {KV_CALG_STD_SM2_SIGN, "SM2_SIGN", 256},
    {KV_CALG_STD_SM2_KEYX, "SM2_KEYX", 256},
    {KV_CALG_STD_SM3, "SM3", 256},
    {KV_CALG_STD_SM1, "SM1", 128},
    {KV_CALG_STD_SM4, "SM4", 128},
    {KV_CALG_STD_SSF33, "SSF33", 128},
    {kAlgAes128, "AES 128", 128},
    {kAlgAes192, "AES 192", 192},
    {kAlgAes256, "AES 256", 256},
    {kAlg3Des112, "3DES TWO KEY", 112},
    {kAlgRc4, "RC4", 128, 128, 40},
};

// Returns at the first match, so an id is translated once even if the two sets use the same number
// for different algorithms. Other ids, such as those of RSA or AES, come back as they are.
u32 Translate(u32 algId, const SmAlgIds& from, const SmAlgIds& to) {
    for (const auto algorithm : kSmAlgorithms) {
        if (from.*algorithm == algId) return to.*algorithm;
    }
    return algId;
}

// Expects an id as CspSmAlgIds has it, since that is what the rows are translated to. An unknown
// id leaves slotId untouched.
u32 Map(std::span<const Mapping> table, u32 algId, u32& slotId) {
    const auto row = std::ranges::find(table, algId, [](const Mapping& m) { return CspAlgIdFromPublic(m.algId); });
    if (row == table.end()) return kNteBadAlgId;
    slotId = row->slotId;
    return 0;
}

}  // namespace

u32 CspAlgIdFromPublic(u32 algId) {
    return Translate(algId, kStandardIds, CspSmAlgIds);
}

u32 CspAlgIdToPublic(u32 algId) {
    return Translate(algId, CspSmAlgIds, kStandardIds);
}

bool CspIsSm2AlgId(u32 algId) {
    return algId == CspSmAlgIds.sm2Sign || algId == CspSmAlgIds.sm2Keyx;
}

// Once other ids are refused, whatever does not sign is an exchange key. CspPairAlgId goes the
// other way: sm2Keyx gives an SM2 exchange pair, and that pair gives sm2Keyx again.
u32 CspAsymAlgToKeySpec(u32 algId, PairKind& kind) {
    if (algId != kAlgRsaSign && algId != kAlgRsaKeyx && !CspIsSm2AlgId(algId)) return kNteBadAlgId;
    const bool signs = algId == kAlgRsaSign || algId == CspSmAlgIds.sm2Sign;
    kind = {signs ? SLOT_KEYSPEC_SIGNATURE : SLOT_KEYSPEC_EXCHANGE, CspIsSm2AlgId(algId) ? KV_KEY_SM2 : KV_KEY_RSA};
    return 0;
}

// Cannot fail: a type other than SM2 counts as RSA, and a key spec other than exchange as
// signature.
u32 CspPairAlgId(PairKind kind) {
    const bool exchange = kind.keySpec == SLOT_KEYSPEC_EXCHANGE;
    if (kind.keyType == KV_KEY_SM2) return exchange ? CspSmAlgIds.sm2Keyx : CspSmAlgIds.sm2Sign;
    return exchange ? kAlgRsaKeyx : kAlgRsaSign;
}

u32 CspSymAlgToCipherId(u32 algId, KvCipherAlgId& cipher) {
    return Map(kCiphers, algId, cipher);
}

u32 CspHashAlgToSlotType(u32 algId, KvHashAlgId& hash) {
    return Map(kHashes, algId, hash);
}

// Callers count up from 0 until kErrorNoMoreItems; with 21 rows, row 20 is the last.
u32 CspDescribeAlg(u32 row, CspAlgDescription& description) {
    if (row >= std::size(kCspAlgTable)) return kErrorNoMoreItems;
    description = kCspAlgTable[row];
    // Translated in the caller's copy, since the table keeps the standard ids.
    description.algId = CspAlgIdFromPublic(description.algId);
    return 0;
}
