// CPExportKey. A private key never leaves the token.
#include <algorithm>

#include "common/crypto/sm2.h"
#include "csp/key.h"
#include "csp/key_blob.h"
#include "csp/operations.h"

namespace {

u32 ExportPublicBlob(CspKeyRecord& key, u8* out, u32* outLen) {
    KV_TRY(CspCheckKeyPair(key));
    Bytes blob;
    KV_TRY(CspBuildPublicBlob(key.publicKey, key.keySpec, blob));
    return KvGetBytesOut(blob, out, outLen, kErrorMoreData);
}

u32 CspExportPlaintextBlob(const CspKeyRecord& key, u8* out, u32* outLen) {
    const SecretBytes blob = CspBuildSessionBlob(kPlaintextKeyBlob, key.algId, Size32(key.Value()), key.Value());
    return KvGetBytesOut(blob, out, outLen, kErrorMoreData);
}

u32 WrappedLength(const KvKeyRecord& wrapKey, ByteSpan value) {
    return wrapKey.keyType == KV_KEY_RSA ? wrapKey.keyLen : Size32(value) + kSm2CipherOverhead;
}

u32 CspWrapKeyForExport(const KvKeyRecord& wrapKey, ByteSpan value, Bytes& wrapped) {
    if (wrapKey.keyType == KV_KEY_RSA) {
        KV_TRY(CspRsaEncrypt(wrapKey, value, wrapped));
        std::ranges::reverse(wrapped);
        return 0;
    }
    u32 length = WrappedLength(wrapKey, value);
    wrapped.resize(length);
    return KvSm2Encrypt(wrapKey.sm2.x, wrapKey.sm2.y, value.data(), Size32(value), wrapped.data(), &length,
                        KV_SM2_C1C2C3);
}

u32 CspExportSimpleBlob(const CspKeyRecord& key, CspKeyRecord& wrapKey, u8* out, u32* outLen) {
    if (wrapKey.keySpec != AT_KEYEXCHANGE || CspCheckKeyPair(wrapKey) != 0) return kNteBadKey;
    KV_TRY(KvClaimOutput(kSessionBlobHeadSize + WrappedLength(wrapKey.publicKey, key.Value()), out, outLen));
    if (!out) return 0;
    Bytes wrapped;
    if (CspWrapKeyForExport(wrapKey.publicKey, key.Value(), wrapped) != 0) return kNteBadData;
    return KvGetBytesOut(CspBuildSessionBlob(kSimpleBlob, key.algId, wrapKey.algId, wrapped), out, outLen);
}

u32 CheckBlobType(u32 blobType, const CspKeyRecord& key, HCRYPTKEY wrapHandle, CspKeyRecord*& wrapKey) {
    switch (blobType) {
        case kSimpleBlob: KV_TRY(CspLookupKey(wrapHandle, *key.owner, wrapKey)); return key.IsPair() ? kNteBadKey : 0;
        case kPublicKeyBlob: return wrapHandle == 0 && key.IsPair() ? 0 : kNteBadKey;
        case kPlaintextKeyBlob: return wrapHandle == 0 && !key.IsPair() ? 0 : kNteBadKey;
        case kPrivateKeyBlob: return kNteBadKeyState;
        default: return kNteBadType;
    }
}

}  // namespace

u32 CspExportKey(const CspContextRecord& context, HCRYPTKEY handle, HCRYPTKEY wrapHandle, u32 blobType, u32 flags,
                 u8* out, u32* outLen) {
    CspKeyRecord* key = nullptr;
    CspKeyRecord* wrapKey = nullptr;
    KV_TRY(CspLookupKey(handle, context, key));
    KV_TRY(CheckBlobType(blobType, *key, wrapHandle, wrapKey));
    if (flags != 0) return kNteBadFlags;
    if (IsMissing(outLen)) return kErrorInvalidParameter;
    if (key->IsPair()) return ExportPublicBlob(*key, out, outLen);
    if (!(key->permissions & CRYPT_EXPORT)) return kNteBadKeyState;
    return wrapKey ? CspExportSimpleBlob(*key, *wrapKey, out, outLen) : CspExportPlaintextBlob(*key, out, outLen);
}
