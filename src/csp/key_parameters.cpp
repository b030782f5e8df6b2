// CPGetKeyParam and CPSetKeyParam.
#include <algorithm>

#include "common/endian.h"
#include "csp/certificate.h"
#include "csp/key.h"
#include "csp/operations.h"

namespace {

constexpr u32 kSessionKeyParams[] = {KP_IV,        KP_SALT,    KP_PADDING,         KP_MODE,
                                     KP_MODE_BITS, KP_SALT_EX, KP_EFFECTIVE_KEYLEN};
constexpr u32 kAllPermissions = CRYPT_ENCRYPT | CRYPT_DECRYPT | CRYPT_EXPORT | CRYPT_READ | CRYPT_WRITE | CRYPT_MAC;

bool CspIsKeyParamAllowed(const CspKeyRecord& key, u32 param) {
    return key.IsPair() ? std::ranges::count(kSessionKeyParams, param) == 0 : param != KP_CERTIFICATE;
}

// The token chains in CBC, or not at all. A mode that would be carried out as another is refused.
u32 SetMode(CspKeyRecord& key, u32 mode) {
    if (mode != CRYPT_MODE_CBC && mode != CRYPT_MODE_ECB) return kNteBadFlags;
    key.mode = mode;
    key.ivLen = mode == CRYPT_MODE_ECB ? 0 : key.blockLen;
    return 0;
}

// Bits are never cleared. The export permission is the only one that anything here asks for, and a key made without it
// does not get it afterwards: the software providers of Windows answer NTE_BAD_DATA too.
u32 AddPermissions(CspKeyRecord& key, u32 permissions) {
    if (permissions & ~kAllPermissions) return kNteBadFlags;
    if ((permissions & CRYPT_EXPORT) && !(key.permissions & CRYPT_EXPORT)) return kNteBadData;
    key.permissions |= permissions;
    return 0;
}

}  // namespace

u32 CspSetKeyParam(const CspContextRecord& context, HCRYPTKEY handle, u32 param, const u8* data, u32 flags) {
    CspKeyRecord* key = nullptr;
    KV_TRY(CspLookupKey(handle, context, key));
    if (!CspIsKeyParamAllowed(*key, param)) return kNteBadType;
    if (IsMissing(data)) return kErrorInvalidParameter;
    if (flags != 0) return kNteBadFlags;
    switch (param) {
        case KP_IV: std::copy_n(data, key->ivLen / CHAR_BIT, key->iv.begin()); return 0;
        case KP_SALT:
        case KP_SALT_EX:
        case KP_SIGNATURE_PIN: return kNteBadType;
        // Whatever is asked for, the padding stays that of PKCS #5.
        case KP_PADDING: return LoadLe<u32>(data) <= ZERO_PADDING ? 0 : kNteBadType;
        case KP_MODE: return SetMode(*key, LoadLe<u32>(data));
        case KP_MODE_BITS: key->modeBits = LoadLe<u32>(data); return 0;
        case KP_PERMISSIONS: return AddPermissions(*key, LoadLe<u32>(data));
        case KP_EFFECTIVE_KEYLEN: return CspSetEffectiveKeyLen(*key, LoadLe<u32>(data));
        case KP_CERTIFICATE: KV_TRY(CspCheckKeyPair(*key)); return CspSetKeyCertificate(context, key->keySpec, data);
        default: return kNteBadType;
    }
}

u32 CspGetKeyParam(const CspContextRecord& context, HCRYPTKEY handle, u32 param, u8* out, u32* outLen, u32 flags) {
    CspKeyRecord* key = nullptr;
    KV_TRY(CspLookupKey(handle, context, key));
    if (!CspIsKeyParamAllowed(*key, param)) return kNteBadType;
    if (IsAllOnes(out) || IsMissing(outLen)) return kErrorInvalidParameter;
    if (flags != 0) return kNteBadFlags;
    switch (param) {
        case KP_IV: return KvGetBytesOut(ByteSpan(key->iv).first(key->ivLen / CHAR_BIT), out, outLen);
        case KP_SALT: *outLen = 0; return 0;
        case KP_PADDING: return CspPutDwordParam(key->padding, out, outLen);
        case KP_MODE: return CspPutDwordParam(key->mode, out, outLen);
        case KP_MODE_BITS: return CspPutDwordParam(key->modeBits, out, outLen);
        case KP_KEYLEN: return CspPutDwordParam(key->keyBits, out, outLen);
        case KP_PERMISSIONS: return CspPutDwordParam(key->permissions, out, outLen);
        case KP_ALGID: return CspPutDwordParam(key->algId, out, outLen);
        case KP_BLOCKLEN: return CspPutDwordParam(key->blockLen, out, outLen);
        case KP_EFFECTIVE_KEYLEN: return CspPutDwordParam(key->effectiveKeyLen, out, outLen);
        case KP_CERTIFICATE:
            KV_TRY(CspCheckKeyPair(*key));
            return CspGetKeyCertificate(context, key->keySpec, out, outLen);
        default: return kNteBadType;
    }
}
