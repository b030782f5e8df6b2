// The card's own flat files. Select through TokFsSelect, which remembers the choice for all processes.
#pragma once

#include <kvtoken/keys.h>

#include "common/types.h"

u32 CosSelectFile(u32 slot, u16 fid);

// Of the selected file, in as many pieces as the key needs. COS_E_OFFSET_RANGE beyond the first 64 KiB.
u32 CosReadBinary(u32 slot, u32 offset, MutableByteSpan out);
u32 CosUpdateBinary(u32 slot, u32 offset, ByteSpan data);

// The selected file is a key file. `keyLen` is the modulus length in bytes, or 32 for an SM2 key.
u32 CosReadPubKeyFile(u32 slot, u32 keyLen, KvKeyRecord* out);
