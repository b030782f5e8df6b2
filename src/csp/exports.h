// The entry points of a Windows cryptographic service provider. kvtoken.def gives the second set's other twelve names
// to their twins in the first.
#pragma once

#include "common/os/win32.h"

#include <wincrypt.h>

// What CryptoAPI tells a provider about itself.
struct VTableProvStruc {
    // Tells how much of the structure the host filled in; look at it before reading the last
    // field.
    DWORD Version;
    void* FuncVerifyImage;
    // A callback that gives the window which the provider's dialogs should belong to.
    void* FuncReturnhWnd;
    DWORD dwProvType;
    BYTE* pbContextInfo;
    // The number of bytes at `pbContextInfo`.
    DWORD cbContextInfo;
    const char* pszProvName;  // from version 3 on
};

extern "C" {

// The handle written to `prov` is what every other function here takes first, until
// CPReleaseContext ends it.
BOOL WINAPI CPAcquireContext(HCRYPTPROV* prov, const char* container, DWORD flags, const VTableProvStruc* host);
BOOL WINAPI CPReleaseContext(HCRYPTPROV prov, DWORD flags);
// As usual in CryptoAPI, `outLen` holds the room in `out` on entry and the length of the value on
// return; a null `out` asks for the length alone. The other functions with such a pair work the
// same way.
BOOL WINAPI CPGetProvParam(HCRYPTPROV prov, DWORD param, BYTE* out, DWORD* outLen, DWORD flags);
BOOL WINAPI CPSetProvParam(HCRYPTPROV prov, DWORD param, const BYTE* data, DWORD flags);
BOOL WINAPI CPGenRandom(HCRYPTPROV prov, DWORD length, BYTE* out);

BOOL WINAPI CPGenKey(HCRYPTPROV prov, ALG_ID algId, DWORD flags, HCRYPTKEY* key);
BOOL WINAPI CPDeriveKey(HCRYPTPROV prov, ALG_ID algId, HCRYPTHASH hash, DWORD flags, HCRYPTKEY* key);
BOOL WINAPI CPGetUserKey(HCRYPTPROV prov, DWORD keySpec, HCRYPTKEY* key);
BOOL WINAPI CPDestroyKey(HCRYPTPROV prov, HCRYPTKEY key);
BOOL WINAPI CPGetKeyParam(HCRYPTPROV prov, HCRYPTKEY key, DWORD param, BYTE* out, DWORD* outLen, DWORD flags);
// No length comes with `data`: it follows from `param`, so the caller must supply as many bytes as
// that parameter has.
BOOL WINAPI CPSetKeyParam(HCRYPTPROV prov, HCRYPTKEY key, DWORD param, const BYTE* data, DWORD flags);
BOOL WINAPI CPExportKey(HCRYPTPROV prov, HCRYPTKEY key, HCRYPTKEY wrapKey, DWORD blobType, DWORD flags, BYTE* out,
                        DWORD* outLen);
BOOL WINAPI CPImportKey(HCRYPTPROV prov, const BYTE* blob, DWORD blobLen, HCRYPTKEY wrapKey, DWORD flags,
                        HCRYPTKEY* key);
// `length` counts the input bytes on entry and the output bytes on return, while `capacity` is the
// full size of `data`.
BOOL WINAPI CPEncrypt(HCRYPTPROV prov, HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                      DWORD* length, DWORD capacity);
BOOL WINAPI CPDecrypt(HCRYPTPROV prov, HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                      DWORD* length);

BOOL WINAPI CPCreateHash(HCRYPTPROV prov, ALG_ID algId, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash);
BOOL WINAPI CPHashData(HCRYPTPROV prov, HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags);
BOOL WINAPI CPHashSessionKey(HCRYPTPROV prov, HCRYPTHASH hash, HCRYPTKEY key, DWORD flags);
BOOL WINAPI CPGetHashParam(HCRYPTPROV prov, HCRYPTHASH hash, DWORD param, BYTE* out, DWORD* outLen, DWORD flags);
BOOL WINAPI CPSetHashParam(HCRYPTPROV prov, HCRYPTHASH hash, DWORD param, const BYTE* data, DWORD flags);
BOOL WINAPI CPDestroyHash(HCRYPTPROV prov, HCRYPTHASH hash);
BOOL WINAPI CPSignHash(HCRYPTPROV prov, HCRYPTHASH hash, DWORD keySpec, const wchar_t* description, DWORD flags,
                       BYTE* signature, DWORD* signatureLen);
BOOL WINAPI CPVerifySignature(HCRYPTPROV prov, HCRYPTHASH hash, const BYTE* signature, DWORD signatureLen,
                              HCRYPTKEY key, const wchar_t* description, DWORD flags);

// decltype repeats the whole type of the twin, calling convention included, so the two cannot
// drift apart. These 11 names and the 12 in kvtoken.def match the 23 functions above; a function
// added there needs its twin in one of the two places.
decltype(CPGetProvParam) X_CPGetProvParam;
decltype(CPGenKey) X_CPGenKey;
decltype(CPDeriveKey) X_CPDeriveKey;
decltype(CPGetUserKey) X_CPGetUserKey;
decltype(CPGetKeyParam) X_CPGetKeyParam;
decltype(CPExportKey) X_CPExportKey;
decltype(CPImportKey) X_CPImportKey;
decltype(CPCreateHash) X_CPCreateHash;
decltype(CPHashData) X_CPHashData;
decltype(CPGetHashParam) X_CPGetHashParam;
decltype(CPSetHashParam) X_CPSetHashParam;
}
