// Hash objects. They are Slot hashes, which keep their data so that the key can show a transaction.
#include "csp/hash.h"

#include "common/crypto/hash.h"
#include "csp/operations.h"

namespace {

// The value is fetched before `out` is looked at, so even a query for its length finishes the
// hash.
u32 PutHashValue(CspHashRecord& hash, u8* out, u32* outLen) {
    SecretBytes value;
    KV_TRY(CspGetHashValue(hash, value));
    return KvGetBytesOut(value, out, outLen, kErrorMoreData);
}

}  // namespace

u32 CspFinishHash(CspHashRecord& hash) {
    // The final step carries no data. `finished` is set only once it has succeeded, so a failed
    // step can be tried again.
    if (!hash.finished) KV_TRY(CallSlotHashData(hash.slotHash, nullptr, 0, 1));
    hash.finished = true;
    return 0;
}

u32 CspGetHashValue(CspHashRecord& hash, SecretBytes& value) {
    KV_TRY(CspFinishHash(hash));
    // Starts with room for the longest digest and then cuts the buffer to what the token reports,
    // such as 20 bytes for SHA-1.
    u32 length = kMaxDigestSize;
    value.resize(length);
    KV_TRY(CallSlotHashGetValue(hash.slotHash, value.data(), &length));
    value.resize(length);
    return 0;
}

u32 CspCreateHash(const CspContextRecord& context, u32 algId, u32 flags, HCRYPTHASH* out) {
    KvHashAlgId alg = 0;
    KV_TRY(CspHashAlgToSlotType(algId, alg));
    // This is the one flag that is refused; others are let through without effect.
    if (flags == CRYPT_SECRETDIGEST) return kNteBadFlags;
    if (!out) return kErrorInvalidParameter;
    *out = 0;

    SlotHashHandle slotHash = 0;
    KV_TRY(CallSlotHashInit(context.slot, alg, &slotHash));
    // Until the record is added, each early return must give the Slot hash back.
    ScopeExit release([slotHash] { CallSlotHashRelease(slotHash); });
    u32 hashLen = 0;
    // With no buffer this only asks for the length, so the new hash can still take data.
    KV_TRY(CallSlotHashGetValue(slotHash, nullptr, &hashLen));
    KV_TRY(CspAddHashRecord({.algId = algId,
                             .slotHash = slotHash,
                             .attachNonce = context.key.attachNonce,
                             .hashLen = hashLen,
                             .owner = &context},
                            out));
    // The record holds the Slot hash from here on; releasing it now would leave the new handle
    // with a dead one.
    release.Dismiss();
    return 0;
}

u32 CspHashData(const CspContextRecord& /*context*/, HCRYPTHASH handle, const u8* data, u32 length) {
    CspHashRecord* hash = nullptr;
    KV_TRY(CspLookupHash(handle, hash));
    // Null data is fine with a length of 0.
    if (!data && length != 0) return kErrorInvalidParameter;
    // Data that comes after the final step gets the error that CryptoAPI callers expect for a
    // finished hash.
    return Renamed(CallSlotHashData(hash->slotHash, data, length, 0), SLOT_E_HASH_FINISHED, kNteBadHashState);
}

u32 CspHashSessionKey(const CspContextRecord& context, HCRYPTHASH handle, HCRYPTKEY keyHandle) {
    CspHashRecord* hash = nullptr;
    CspKeyRecord* key = nullptr;
    KV_TRY(CspLookupHash(handle, hash));
    KV_TRY(CspLookupKey(keyHandle, context, key));
    // A pair's handle has no session key bytes that could be hashed.
    if (key->IsPair()) return kNteBadKey;
    return CallSlotHashData(hash->slotHash, key->Value().data(), Size32(key->Value()), 0);
}

u32 CspGetHashParam(const CspContextRecord& /*context*/, HCRYPTHASH handle, u32 param, u8* out, u32* outLen,
                    u32 flags) {
    CspHashRecord* hash = nullptr;
    KV_TRY(CspLookupHash(handle, hash));
    // A null `out` passes, as a query for the length.
    if (IsAllOnes(out) || IsMissing(outLen)) return kErrorInvalidParameter;
    if (flags != 0) return kNteBadFlags;
    switch (param) {
        case HP_ALGID: return CspPutDwordParam(hash->algId, out, outLen, kErrorMoreData);
        // Answered from the record, so unlike HP_HASHVAL it leaves the hash open for more data.
        case HP_HASHSIZE: return CspPutDwordParam(hash->hashLen, out, outLen, kErrorMoreData);
        case HP_HASHVAL: return PutHashValue(*hash, out, outLen);
        default: return kNteBadType;
    }
}

u32 CspSetHashParam(const CspContextRecord& /*context*/, HCRYPTHASH handle, u32 param, const u8* data, u32 flags) {
    CspHashRecord* hash = nullptr;
    KV_TRY(CspLookupHash(handle, hash));
    if (param != HP_HASHVAL) return kNteBadType;
    if (IsMissing(data)) return kErrorInvalidParameter;
    if (flags != 0) return kNteBadFlags;
    // No length comes with the value, so the caller must supply a whole digest for the algorithm,
    // such as 32 bytes for SHA-256.
    KV_TRY(CallSlotHashSetValue(hash->slotHash, data));
    // Keeps CspFinishHash from running the final step over a value that was set from outside.
    hash->finished = true;
    return 0;
}

u32 CspDestroyHash(const CspContextRecord& /*context*/, HCRYPTHASH handle) {
    CspHashRecord* hash = nullptr;
    KV_TRY(CspFindHashToDestroy(handle, hash));
    return CspRemove(*hash);
}
