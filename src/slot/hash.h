// The hashes of a slot. Each also keeps the data that it was fed, in which a signature may find a transaction to show.
#pragma once

#include <kvtoken/slot.h>

#include "common/types.h"
#include "token/context.h"
#include "token/hash_record.h"

// A short id as the KvHashAlgId of the same algorithm; any other id as it is.
constexpr KvHashAlgId ToHashAlgId(u32 alg) {
    return alg >= SLOT_HASH_MD5 && alg <= SLOT_HASH_SM3 ? KV_HASH_MD5 + (alg - SLOT_HASH_MD5) : alg;
}

// SLOT_E_BAD_HANDLE for a hash that is not in this token's list. The record may be used while the key is held.
u32 FindHashRecord(const TokenContext& token, SlotHashHandle handle, HashRecord** record);

// Empty when the data was not kept.
ByteSpan RetainedData(const HashRecord& record);
