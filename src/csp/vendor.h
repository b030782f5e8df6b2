// What the X_CP* functions do differently for a caller that has opened the provider under the vendor's name.
#pragma once

#include "csp/call.h"

bool CspIsVendorProviderName(const CspContextRecord& context);

u32 CspVendorImportKey(const CspContextRecord& context, ByteSpan blob, HCRYPTKEY wrapHandle, u32 flags, HCRYPTKEY* out);
u32 CspVendorHashData(const CspContextRecord& context, HCRYPTHASH handle, ByteSpan data);
// `param` is a KV_HP_*.
u32 CspVendorSetHashParam(HCRYPTHASH handle, u32 param, const u8* data);
