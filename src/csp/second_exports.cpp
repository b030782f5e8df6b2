// The X_CP* functions that differ from their CP* twins. Under the vendor's name they speak the vendor's SM2 formats;
// under any other, the standard ids of the SM algorithms.
#include "common/byte_cursor.h"
#include "csp/key_blob.h"
#include "csp/operations.h"
#include "csp/vendor.h"

namespace {

constexpr u32 kMaxExportedBlobSize = 4096;

u32 AlgIdIn(const CspContextRecord& context, u32 algId) {
    return CspIsVendorProviderName(context) ? algId : CspAlgIdFromPublic(algId);
}

// Rewrites an id that has been handed out.
void TranslateOut(const CspContextRecord& context, u8* algId) {
    if (algId && !CspIsVendorProviderName(context)) StoreLe<u32>(algId, CspAlgIdToPublic(LoadLe<u32>(algId)));
}

u32 ExportKey(const CspContextRecord& context, HCRYPTKEY key, HCRYPTKEY wrapKey, u32 blobType, u32 flags, u8* out,
              u32* outLen) {
    if (IsMissing(outLen)) return KV_E_INVALID_PARAM;
    SecretBytes blob(kMaxExportedBlobSize);
    u32 length = Size32(blob);
    KV_TRY(CspExportKey(context, key, wrapKey, blobType, flags, blob.data(), &length));
    blob.resize(length);
    TranslateOut(context, &blob[offsetof(BlobHeader, algId)]);

    const auto sm2 = ByteReader(blob).Read<CspSm2PublicBlob>();
    if (!CspIsVendorProviderName(context) || !CspIsSm2AlgId(sm2.algId)) return KvGetBytesOut(blob, out, outLen);
    return KvGetBytesOut(BytesOf(CspSm2RecordOf(sm2)), out, outLen);
}

u32 ImportKey(const CspContextRecord& context, const u8* data, u32 length, HCRYPTKEY wrapKey, u32 flags,
              HCRYPTKEY* out) {
    if (IsMissing(data)) return kNteInvalidParameter;
    if (CspIsVendorProviderName(context)) return CspVendorImportKey(context, {data, length}, wrapKey, flags, out);

    SecretBytes blob(data, data + length);
    KV_TRY(CspTranslateBlobIn(blob));
    // No signature pair comes in this way; the public key of one does, as the export of the same name hands it out.
    const BlobHeader header = ByteReader(blob).Read<BlobHeader>();
    const bool rsaSignaturePair = header.algId == kAlgRsaSign && header.type != kPublicKeyBlob;
    if (header.algId == CspSmAlgIds.sm2Sign || rsaSignaturePair) return kNteInvalidParameter;
    return CspImportKey(context, blob.data(), length, wrapKey, flags, out);
}

u32 HashData(const CspContextRecord& context, HCRYPTHASH hash, const u8* data, u32 length) {
    if (!CspIsVendorProviderName(context) || !data) return CspHashData(context, hash, data, length);
    return CspVendorHashData(context, hash, {data, length});
}

u32 SetHashParam(const CspContextRecord& context, HCRYPTHASH hash, u32 param, const u8* data, u32 flags) {
    const bool sideValue = param == KV_HP_VALUE || param == KV_HP_PUBLIC_KEY || param == KV_HP_KEY_HANDLE;
    if (sideValue && CspIsVendorProviderName(context)) return CspVendorSetHashParam(hash, param, data);
    return param == HP_HASHVAL ? CspSetHashParam(context, hash, param, data, flags) : kNteBadType;
}

}  // namespace

BOOL WINAPI X_CPGenKey(HCRYPTPROV prov, ALG_ID algId, DWORD flags, HCRYPTKEY* key) {
    return CspEntryIn(
        prov, [&](CspContextRecord& context) { return CspGenKey(context, AlgIdIn(context, algId), flags, key); });
}

BOOL WINAPI X_CPDeriveKey(HCRYPTPROV prov, ALG_ID algId, HCRYPTHASH hash, DWORD flags, HCRYPTKEY* key) {
    return CspEntryIn(prov, [&](CspContextRecord& context) {
        return CspDeriveKey(context, AlgIdIn(context, algId), hash, flags, key);
    });
}

BOOL WINAPI X_CPGetUserKey(HCRYPTPROV prov, DWORD keySpec, HCRYPTKEY* key) {
    return CspEntryIn(
        prov, [&](CspContextRecord& context) { return CspGetUserKey(context, AlgIdIn(context, keySpec), key); });
}

BOOL WINAPI X_CPCreateHash(HCRYPTPROV prov, ALG_ID algId, HCRYPTKEY /*key*/, DWORD flags, HCRYPTHASH* hash) {
    return CspEntryIn(
        prov, [&](CspContextRecord& context) { return CspCreateHash(context, AlgIdIn(context, algId), flags, hash); });
}

BOOL WINAPI X_CPGetKeyParam(HCRYPTPROV prov, HCRYPTKEY key, DWORD param, BYTE* out, DWORD* outLen, DWORD flags) {
    return CspEntryIn(prov, [&](CspContextRecord& context) {
        KV_TRY(CspGetKeyParam(context, key, param, out, AsLength(outLen), flags));
        if (param == KP_ALGID) TranslateOut(context, out);
        return 0U;
    });
}

BOOL WINAPI X_CPGetHashParam(HCRYPTPROV prov, HCRYPTHASH hash, DWORD param, BYTE* out, DWORD* outLen, DWORD flags) {
    return CspEntryIn(prov, [&](CspContextRecord& context) {
        KV_TRY(CspGetHashParam(context, hash, param, out, AsLength(outLen), flags));
        if (param == HP_ALGID) TranslateOut(context, out);
        return 0U;
    });
}

// The rows of PP_ENUMALGS_EX keep the bank's ids.
BOOL WINAPI X_CPGetProvParam(HCRYPTPROV prov, DWORD param, BYTE* out, DWORD* outLen, DWORD flags) {
    return CspEntryInTurns(prov, CspProvParamTurn(param), [&](CspContextRecord& context) {
        KV_TRY(CspGetProvParam(context, param, out, AsLength(outLen), flags));
        if (param == PP_ENUMALGS) TranslateOut(context, out);
        return 0U;
    });
}

BOOL WINAPI X_CPExportKey(HCRYPTPROV prov, HCRYPTKEY key, HCRYPTKEY wrapKey, DWORD blobType, DWORD flags, BYTE* out,
                          DWORD* outLen) {
    return CspEntryIn(prov, ExportKey, key, wrapKey, blobType, flags, out, AsLength(outLen));
}

BOOL WINAPI X_CPImportKey(HCRYPTPROV prov, const BYTE* blob, DWORD blobLen, HCRYPTKEY wrapKey, DWORD flags,
                          HCRYPTKEY* key) {
    return CspEntryIn(prov, ImportKey, blob, blobLen, wrapKey, flags, key);
}

BOOL WINAPI X_CPHashData(HCRYPTPROV prov, HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD /*flags*/) {
    return CspEntryIn(prov, HashData, hash, data, length);
}

BOOL WINAPI X_CPSetHashParam(HCRYPTPROV prov, HCRYPTHASH hash, DWORD param, const BYTE* data, DWORD flags) {
    return CspEntryIn(prov, SetHashParam, hash, param, data, flags);
}
