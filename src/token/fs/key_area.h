// The contents of the key area. An entry is counted from 1; one that is not there, or too short, is SLOT_E_NO_CERT.
#pragma once

#include "common/types.h"
#include "token/fs/fs_context.h"

// The first bytes of an entry.
u32 TokKeyAreaRead(TokenFsContext& fs, u32 entry, MutableByteSpan out);
// `data` is the whole entry. Fills the items that `desc` gives to it, and then makes `desc` the token's descriptor.
u32 TokKeyAreaWrite(TokenFsContext& fs, const TokenKeyAreaDesc& desc, u32 entry, ByteSpan data);
