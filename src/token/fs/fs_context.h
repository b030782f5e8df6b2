// What one process keeps about an open token, as SLOT_DATA_FS_CONTEXT. The caller holds the key, and fetches the
// context anew in each driver method.
#pragma once

#include <kvtoken/token_info.h>

#include "common/crypto/sm2.h"
#include "common/os/shared_memory.h"
#include "common/types.h"
#include "token/card/capabilities.h"
#include "token/card/decrypt_commands.h"
#include "token/fs/image.h"
#include "token/fs/session_key_table.h"
#include "token/identity.h"

// The state of the container at position i, counted from 0, and key spec k is element 2i + k.
template <class State>
using ContainerKeyStates = std::array<State, 2 * kMaxContainers + 1>;

struct TokenFsContext {
    u32 slotId;
    u32 customerCode;
    KvShmHandle* section;
    TokenFsImage* image;
    u32 imageSize;         // of the section, whatever the image says
    TokenFsLayout layout;  // set by TokGetFormattedFsContext
    TokenChangeCounters seenCounters;

    CosFsCaps capsCopy;
    TokenIdentity identity;
    u32 genKeyOptionWord;
    u32 featureByte5;

    PinCacheRecord pinCache;
    SessionKeyTable sessionKeys;
    ContainerKeyStates<KvSm2StreamContext> sm2Encryptions;
    ContainerKeyStates<CosSm2DecryptState> sm2Decryptions;
    std::array<u8, 32> lastRandom;
    u32 lastRandomLen;
    u32 driverWord;
};

// Opens a token: reads who it is, and maps its image, which is loaded from the card unless it is fresh.
u32 TokAttachFs(u32 slot);
void TokDetachFs(u32 slot);
// Reads the image from the card again; only its history and its PIN cache are kept. After a failure the next
// TokGetFsContext tries again.
u32 TokReloadFs(TokenFsContext& fs);

// For what needs only the image's history: this never talks to the key.
u32 TokPeekFsContext(u32 slot, TokenFsContext** out);
u32 TokGetFsContext(u32 slot, TokenFsContext** out);
// SLOT_E_NOT_FORMATTED for a token without a file system.
u32 TokGetFormattedFsContext(u32 slot, TokenFsContext** out);

// Lets every process, this one too, hear of the SlotDevEvent `bits` at its next poll. Not all bits have a counter.
void TokBumpChangeCounters(TokenFsContext& fs, u32 bits);

// Processes read one clock, so a stamp ahead of it by more than this was not written by an owner.
inline constexpr u64 kMaxStampSkewMs = 2000;

// A stamp that lies ahead of the clock by more than the skew is replaced, whoever wrote it.
void TokStampOwner(TokenFsImage& image);
// Whether a key that was last released at that time can be taken to be as its image says.
bool TokIsTimestampFresh(u64 ms);
