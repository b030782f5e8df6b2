// The work of the entry points, under the provider's mutex. Each takes the context that the caller's handle stands for,
// and the other arguments of its CP* namesake.
#pragma once

#include "csp/call.h"
#include "csp/exports.h"

// acquire.cpp
u32 CspAcquireContext(HCRYPTPROV* out, const char* container, u32 flags, const VTableProvStruc* host);

// provider_parameters.cpp
u32 CspGetProvParam(CspContextRecord& context, u32 param, u8* out, u32* outLen, u32 flags);
// Whole for a parameter that is read from the context's key, else ByStep.
CspTurn CspProvParamTurn(u32 param);
u32 CspSetProvParam(const CspContextRecord& context, u32 param, const u8* data, u32 flags);

// key.cpp
u32 CspGenKey(const CspContextRecord& context, u32 algId, u32 flags, HCRYPTKEY* out);
u32 CspDeriveKey(const CspContextRecord& context, u32 algId, HCRYPTHASH hashHandle, u32 flags, HCRYPTKEY* out);
u32 CspGetUserKey(const CspContextRecord& context, u32 keySpec, HCRYPTKEY* out);
u32 CspDestroyKey(const CspContextRecord& context, HCRYPTKEY handle);

// key_parameters.cpp
u32 CspGetKeyParam(const CspContextRecord& context, HCRYPTKEY handle, u32 param, u8* out, u32* outLen, u32 flags);
u32 CspSetKeyParam(const CspContextRecord& context, HCRYPTKEY handle, u32 param, const u8* data, u32 flags);

// key_export.cpp, key_import.cpp
u32 CspExportKey(const CspContextRecord& context, HCRYPTKEY handle, HCRYPTKEY wrapHandle, u32 blobType, u32 flags,
                 u8* out, u32* outLen);
u32 CspImportKey(const CspContextRecord& context, const u8* data, u32 length, HCRYPTKEY wrapHandle, u32 flags,
                 HCRYPTKEY* out);

// encryption.cpp
u32 CspEncrypt(const CspContextRecord& context, HCRYPTKEY keyHandle, HCRYPTHASH hashHandle, u32 final, u32 flags,
               u8* data, u32* length, u32 capacity);
u32 CspDecrypt(const CspContextRecord& context, HCRYPTKEY keyHandle, HCRYPTHASH hashHandle, u32 final, u32 flags,
               u8* data, u32* length);

// hash.cpp
u32 CspCreateHash(const CspContextRecord& context, u32 algId, u32 flags, HCRYPTHASH* out);
u32 CspHashData(const CspContextRecord& context, HCRYPTHASH handle, const u8* data, u32 length);
u32 CspHashSessionKey(const CspContextRecord& context, HCRYPTHASH handle, HCRYPTKEY keyHandle);
u32 CspGetHashParam(const CspContextRecord& context, HCRYPTHASH handle, u32 param, u8* out, u32* outLen, u32 flags);
u32 CspSetHashParam(const CspContextRecord& context, HCRYPTHASH handle, u32 param, const u8* data, u32 flags);
u32 CspDestroyHash(const CspContextRecord& context, HCRYPTHASH handle);

// signature.cpp
u32 CspSignHash(const CspContextRecord& context, HCRYPTHASH hashHandle, u32 keySpec, u32 flags, u8* signature,
                u32* signatureLen);
u32 CspVerifySignature(const CspContextRecord& context, HCRYPTHASH hashHandle, const u8* signature, u32 signatureLen,
                       HCRYPTKEY keyHandle, const wchar_t* description, u32 flags);
