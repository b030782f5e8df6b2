/*
 * Hands each CryptoAPI call to the Csp function that does the work, and gives its u32 result back
 * as a BOOL. CPAcquireContext has no context yet and goes through CspEntry. Every other call names
 * its context by `prov`, and CspEntryIn or CspEntryInTurns passes the context as first argument,
 * ahead of those listed in the call. Apart from the flags of CPReleaseContext and the buffer of
 * CPGenRandom, arguments are checked further down.
 */
#include "csp/exports.h"

#include "csp/operations.h"

BOOL WINAPI CPAcquireContext(HCRYPTPROV* prov, const char* container, DWORD flags, const VTableProvStruc* host) {
    return CspEntry([&] { return CspAcquireContext(prov, container, flags, host); });
}

BOOL WINAPI CPReleaseContext(HCRYPTPROV prov, DWORD flags) {
    // Flags other than 0 are refused before CspRemove, so the context stays open after such a
    // call. Releasing a context, a key or a hash is what takes the Freeing turn.
    return CspEntryInTurns(prov, CspTurn::Freeing,
                           [&](CspContextRecord& context) { return flags == 0 ? CspRemove(context) : kNteBadFlags; });
}

BOOL WINAPI CPGetProvParam(HCRYPTPROV prov, DWORD param, BYTE* out, DWORD* outLen, DWORD flags) {
    // The turn depends on the parameter asked for, so `param` is used twice: to choose the turn,
    // and again by CspGetProvParam.
    return CspEntryInTurns(prov, CspProvParamTurn(param), CspGetProvParam, param, out, AsLength(outLen), flags);
}

BOOL WINAPI CPSetProvParam(HCRYPTPROV prov, DWORD param, const BYTE* data, DWORD flags) {
    return CspEntryIn(prov, CspSetProvParam, param, data, flags);
}

BOOL WINAPI CPGenRandom(HCRYPTPROV prov, DWORD length, BYTE* out) {
    return CspEntryIn(prov, [&](CspContextRecord& context) {
        // A null buffer is an error even for a length of 0. The random bytes come from the token's
        // slot.
        return out ? CallSlotGenRand(context.slot, out, length) : kErrorInvalidParameter;
    });
}

BOOL WINAPI CPGenKey(HCRYPTPROV prov, ALG_ID algId, DWORD flags, HCRYPTKEY* key) {
    // The high word of `flags` is the key length in bits: 0x08000001 asks for an exportable key of
    // 2048 bits, and a high word of 0 for the default length.
    return CspEntryIn(prov, CspGenKey, algId, flags, key);
}

BOOL WINAPI CPDeriveKey(HCRYPTPROV prov, ALG_ID algId, HCRYPTHASH hash, DWORD flags, HCRYPTKEY* key) {
    // Reads the hash value, which finishes the hash: it takes no more data afterwards.
    return CspEntryIn(prov, CspDeriveKey, algId, hash, flags, key);
}

BOOL WINAPI CPGetUserKey(HCRYPTPROV prov, DWORD keySpec, HCRYPTKEY* key) {
    // `keySpec` may also be an algorithm id of a key pair, which CspGetUserKey turns into the key
    // spec.
    return CspEntryIn(prov, CspGetUserKey, keySpec, key);
}

BOOL WINAPI CPDestroyKey(HCRYPTPROV prov, HCRYPTKEY key) {
    return CspEntryInTurns(prov, CspTurn::Freeing, CspDestroyKey, key);
}

BOOL WINAPI CPGetKeyParam(HCRYPTPROV prov, HCRYPTKEY key, DWORD param, BYTE* out, DWORD* outLen, DWORD flags) {
    return CspEntryIn(prov, CspGetKeyParam, key, param, out, AsLength(outLen), flags);
}

BOOL WINAPI CPSetKeyParam(HCRYPTPROV prov, HCRYPTKEY key, DWORD param, const BYTE* data, DWORD flags) {
    return CspEntryIn(prov, CspSetKeyParam, key, param, data, flags);
}

BOOL WINAPI CPExportKey(HCRYPTPROV prov, HCRYPTKEY key, HCRYPTKEY wrapKey, DWORD blobType, DWORD flags, BYTE* out,
                        DWORD* outLen) {
    return CspEntryIn(prov, CspExportKey, key, wrapKey, blobType, flags, out, AsLength(outLen));
}

BOOL WINAPI CPImportKey(HCRYPTPROV prov, const BYTE* blob, DWORD blobLen, HCRYPTKEY wrapKey, DWORD flags,
                        HCRYPTKEY* key) {
    return CspEntryIn(prov, CspImportKey, blob, blobLen, wrapKey, flags, key);
}

BOOL WINAPI CPEncrypt(HCRYPTPROV prov, HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                      DWORD* length, DWORD capacity) {
    // `data` is encrypted in place, and padding can make the result longer than the input, hence
    // the capacity that CPDecrypt has no need of.
    return CspEntryIn(prov, CspEncrypt, key, hash, static_cast<u32>(final), flags, data, AsLength(length), capacity);
}

BOOL WINAPI CPDecrypt(HCRYPTPROV prov, HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                      DWORD* length) {
    return CspEntryIn(prov, CspDecrypt, key, hash, static_cast<u32>(final), flags, data, AsLength(length));
}

BOOL WINAPI CPCreateHash(HCRYPTPROV prov, ALG_ID algId, HCRYPTKEY /*key*/, DWORD flags, HCRYPTHASH* hash) {
    // The key for a keyed hash is not passed on, so it has no influence on the hash that is made.
    return CspEntryIn(prov, CspCreateHash, algId, flags, hash);
}

BOOL WINAPI CPHashData(HCRYPTPROV prov, HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD /*flags*/) {
    return CspEntryIn(prov, CspHashData, hash, data, length);
}

BOOL WINAPI CPHashSessionKey(HCRYPTPROV prov, HCRYPTHASH hash, HCRYPTKEY key, DWORD /*flags*/) {
    return CspEntryIn(prov, CspHashSessionKey, hash, key);
}

BOOL WINAPI CPGetHashParam(HCRYPTPROV prov, HCRYPTHASH hash, DWORD param, BYTE* out, DWORD* outLen, DWORD flags) {
    return CspEntryIn(prov, CspGetHashParam, hash, param, out, AsLength(outLen), flags);
}

BOOL WINAPI CPSetHashParam(HCRYPTPROV prov, HCRYPTHASH hash, DWORD param, const BYTE* data, DWORD flags) {
    return CspEntryIn(prov, CspSetHashParam, hash, param, data, flags);
}

BOOL WINAPI CPDestroyHash(HCRYPTPROV prov, HCRYPTHASH hash) {
    return CspEntryInTurns(prov, CspTurn::Freeing, CspDestroyHash, hash);
}

BOOL WINAPI CPSignHash(HCRYPTPROV prov, HCRYPTHASH hash, DWORD keySpec, const wchar_t* /*description*/, DWORD flags,
                       BYTE* signature, DWORD* signatureLen) {
    // The description is dropped here, whereas CPVerifySignature passes its own on.
    return CspEntryIn(prov, CspSignHash, hash, keySpec, flags, signature, AsLength(signatureLen));
}

BOOL WINAPI CPVerifySignature(HCRYPTPROV prov, HCRYPTHASH hash, const BYTE* signature, DWORD signatureLen,
                              HCRYPTKEY key, const wchar_t* description, DWORD flags) {
    return CspEntryIn(prov, CspVerifySignature, hash, signature, signatureLen, key, description, flags);
}
