#include "skf/algorithms.h"

#include <kvtoken/skf.h>
#include <kvtoken/token_objects.h>

#include "common/crypto/cipher.h"

namespace {

constexpr u32 kSgdModeMask = 0xFF;

constexpr u32 kEnvelopeCbc = 0x80000000;

struct Mapping {
    u32 sgd;
    u32 own;
};

constexpr Mapping kCiphers[] = {
    {0, KV_CIPHER_3DES_2KEY},
    {SGD_SM1, KV_CIPHER_SM1},
    {SGD_SSF33, KV_CIPHER_SSF33},
    {SGD_SMS4, KV_CIPHER_SM4},
    {SGD_EXT_DES, KV_CIPHER_DES},
    {SGD_EXT_3DES_2KEY, KV_CIPHER_3DES_2KEY},
    {SGD_EXT_3DES_3KEY, KV_CIPHER_3DES_3KEY},
    {SGD_EXT_DES_ALT, KV_CIPHER_DES},
    {SGD_EXT_3DES_3KEY_ALT, KV_CIPHER_3DES_3KEY},
};
constexpr Mapping kModes[] = {
    {SGD_ECB, SLOT_SKEY_MODE_ECB}, {SGD_CBC, SLOT_SKEY_MODE_CBC}, {SGD_CFB, SLOT_SKEY_MODE_CFB},
    {SGD_OFB, SLOT_SKEY_MODE_OFB}, {SGD_MAC, SLOT_SKEY_MODE_MAC},
};

// The token's own codes for the cipher of an envelope.
constexpr Mapping kEnvelopeCiphers[] = {
    {SGD_EXT_3DES_3KEY, SLOT_ENVELOPE_3DES},
    {SGD_EXT_3DES_2KEY, 2},
    {SGD_SSF33, 3},
    {SGD_SM1, 4},
    {SGD_EXT_AES128, 5},
    {SGD_EXT_AES192, 6},
    {SGD_EXT_AES256, 7},
    {SGD_SMS4, SLOT_ENVELOPE_SM4},
};
constexpr Mapping kEnvelopeModes[] = {{SGD_ECB, 0}, {SGD_CBC, kEnvelopeCbc}};

u32 LookUp(std::span<const Mapping> table, u32 sgd, u32& own) {
    for (const Mapping& mapping : table) {
        if (mapping.sgd != sgd) continue;
        own = mapping.own;
        return 0;
    }
    return SAR_NOTSUPPORTYETERR;
}

}  // namespace

u32 SkfSplitSgdCipherId(u32 sgdId, SkfCipher& cipher) {
    KV_TRY(LookUp(kCiphers, sgdId & ~kSgdModeMask, cipher.algorithm));
    KV_TRY(LookUp(kModes, sgdId & kSgdModeMask, cipher.mode));
    return KvCipherGetParams(cipher.algorithm, &cipher.blockLen, &cipher.keyLen);
}

u32 SkfSgdToEnvelopeAlg(u32 sgdId, u32& wrapKind) {
    u32 modeBit = 0;
    KV_TRY(LookUp(kEnvelopeModes, sgdId & kSgdModeMask, modeBit));
    KV_TRY(LookUp(kEnvelopeCiphers, sgdId & ~kSgdModeMask, wrapKind));
    wrapKind |= modeBit;
    return 0;
}
