// The key slots of the card, each a pair of key files, and the bitmap that says which are taken.
//
// A slot is marked as taken before a container names it, and freed only after none does. A key that is pulled in
// between loses a slot at worst, and never gives a container's key away.
#pragma once

#include <optional>

#include <kvtoken/keys.h>

#include "common/types.h"
#include "token/fs/container_table.h"

constexpr u16 PublicKeyFile(u32 keySlot) {
    return static_cast<u16>(0x8000 + keySlot);
}

constexpr u16 PrivateKeyFile(u32 keySlot) {
    return static_cast<u16>(0x9000 + keySlot);
}

// Nothing when the entry names no slot, or one that the card does not have.
std::optional<u32> TokKeySlotOf(const TokenFsContext& fs, const CntKeyEntry& entry);

// The slot of a key that has a public part, and the length of its modulus or of a coordinate.
u32 TokGetCntKeySlot(const TokenFsContext& fs, const CntKeyEntry& entry, u32* keySlot, u32* keyLen);

// The public key of a slot, from the image's cache or else from the card.
u32 TokLoadPublicKeyCache(TokenFsContext& fs, u32 keySlot, u32 keyLen, KvKeyRecord* out);

// Where a new key goes. A key that is being replaced keeps its slot, so that it outlives a failure, unless no other
// slot is free: then `replacesOld` says that the new key is written over it.
struct KeySlotChoice {
    u32 keySlot;
    bool replacesOld;
};

// The first free slot that may serve the key spec, or else `old` when it may. Marks nothing.
u32 TokPickFreeKeySlot(TokenFsContext& fs, u32 keySpec, std::optional<u32> old, KeySlotChoice* choice);
u32 TokFreeKeySlot(TokenFsContext& fs, u32 keySlot);

// Says in an entry what kind of key it holds. `keyLen` is as in a KvKeyRecord.
void TokDescribeKey(CntKeyEntry& entry, u32 keyLen);

// Saves the container with its key in `keySlot`, and frees the slot that the key had.
u32 TokSaveKeyInSlot(Container& container, u32 keySpec, u32 keySlot);
