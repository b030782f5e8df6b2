// A hash in progress. The Slot API feeds it, the customer module finds the text to display in what it retained, and the
// driver signs or verifies the part that was prepared for the key.
#pragma once

#include "common/append_buffer.h"
#include "common/crypto/hash.h"
#include "common/list.h"
#include "common/types.h"

enum HashDataType : u32 {
    HASH_DATA_UNPARSED = 0,
    HASH_DATA_PLAIN = 1,
    HASH_DATA_TRANSACTION = 2,
    HASH_DATA_UNSIGNABLE = 3,
};

inline constexpr u32 kNoCharset = 0xFFFFFFFF;
inline constexpr u32 kNoTokenOffset = 0xFFFFFFFF;
inline constexpr u32 kSignerIdSize = 64;
inline constexpr u32 kDisplayTextSize = 2048;
inline constexpr u32 kHashValueSize = 512;

struct HashSignPart {
    u32 dataType;
    u32 tokenAlg;  // of the digest that the key finishes
    u32 charset;   // of the display text
    u32 useSm2Z;   // 1: an SM2 signature hashes the Z value first
    u8 signerId[kSignerIdSize];
    u32 signerIdLen;           // 0 for the default id
    u8 state[kHashValueSize];  // the state after the head that the computer hashed, or the finished digest
    u32 stateLen;
    u32 tokenOffset;  // the length of that head, Z included; kNoTokenOffset when there is none
    const u8* data;   // what is left to hash; it lies in the retained copy
    u32 dataLen;
    u32 displayOffset;  // where in `data` the part to display begins
    char displayText[kDisplayTextSize];
};

struct HashRecord {
    u32 handle;  // the slot in the top byte, over an id that is unique in the slot's list
    u32 alg;
    KvHashContext* soft;       // for a hash that runs on the key, the check on the key's digest
    KvAppendBuffer* retained;  // every byte fed; NULL when that copy was lost or a value was set
    u32 retainedLost;          // 1: it was lost
    u32 finished;
    u8 digest[kHashValueSize];
    u32 prepared;  // 1: signPart has been cut to fit a key
    HashSignPart signPart;
    u8 partial[128];  // bytes for the key that do not fill a block yet
    u32 partialLen;
};

// What the customer module makes of the retained data.
struct HashDisplayInfo {
    u32 hashAlg;
    const u8* data;
    u32 dataLen;
    u32 dataType;
    u32 charset;
    u32 displayOffset;
    u32 useSm2Z;
    u8 signerId[kSignerIdSize];
    u32 signerIdLen;
    char displayText[kDisplayTextSize];
};
static_assert(sizeof(void*) != 4 || (sizeof(HashDisplayInfo) == 2144 && offsetof(HashDisplayInfo, signerId) == 28));

// The list of one slot, whose key is a pointer to a handle. A successful push stores a copy of the record, which takes
// over `soft` and `retained`.
u32 HashListCreate(KvList** out);

// Frees an element of that list with all that it owns.
void KV_API HashRecordFree(void* record);
