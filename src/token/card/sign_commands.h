// Signing with a private key of the card. `keyAlg` is SLOT_CNT_ALG_RSA or SLOT_CNT_ALG_ECC.
#pragma once

#include <kvtoken/keys.h>

#include "common/types.h"

struct HashSignPart;

// The card's code of a hash; SLOT_E_INVALID_PARAM when such a key does not sign with it.
u32 CosHashCode(KvHashAlgId hashAlg, u32 keyAlg, u8* code);

// Some keys answer without data, and hand the signature out when it is fetched.
u32 CosSignHash(u32 slot, u16 privFid, u8 hashCode, ByteSpan digest, u8* sig, u32* sigLen);
u32 CosFetchSignature(u32 slot, u8* sig, u32* sigLen);

// Sends what is left to hash, in pieces. The key signs at once, or answers that it asks its user.
u32 CosSendSignData(u32 slot, u16 privFid, u32 keyAlg, u8 hashCode, const HashSignPart& part, u8* sig, u32* sigLen);

// Takes back a command about which the key is asking its user.
u32 CosAbort(u32 slot);

inline constexpr u32 kUnknownHashAlg = 0xFFFFFFFE;

// Gives kUnknownHashAlg for a hash that the key cannot finish.
u32 TokHashBlockSize(KvHashAlgId hashAlg, u32* blockSize);
