// The records of which the image keeps a copy: the application's, the container table and the public keys.
#pragma once

#include <kvtoken/keys.h>

#include "common/types.h"
#include "token/fs/fs_context.h"

// Makes image->appRecord valid.
u32 TokLoadAppRecord(TokenFsContext& fs);

// The whole table as it lies in the image, free records included. More than kMaxContainers is SLOT_E_CHAIN_BROKEN.
u32 TokLoadContainerTable(TokenFsContext& fs, std::span<ContainerRecord>* table);
// The same, after TokGetFormattedFsContext.
u32 TokGetContainerTables(u32 slot, TokenFsContext** fs, std::span<ContainerRecord>* table);
// The position in image->containers of the container with this index; SLOT_E_BAD_CNT_INDEX unless it is in use.
u32 TokGetContainerIndex(u32 slot, u32 index, TokenFsContext** fs, u32* position);

// Key slots from 16 on have no cache bit, and are never found here. Nor is a record that cannot be a public key.
bool TokGetCachedPublicKey(const TokenFsContext& fs, u32 keySlot, KvKeyRecord* out);
void TokCachePublicKey(TokenFsContext& fs, u32 keySlot, const KvKeyRecord& key);
void TokForgetPublicKey(TokenFsContext& fs, u32 keySlot);
