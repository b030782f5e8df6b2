// The steps that the functions on keys share.
#pragma once

#include "csp/algorithms.h"
#include "csp/records.h"

// Gives a zeroed record the defaults of its algorithm.
u32 CspInitSessionKey(CspKeyRecord& key, const CspContextRecord& owner, u32 algId);
void CspInitKeyPair(CspKeyRecord& key, const CspContextRecord& owner, PairKind kind, u32 bits);

// Adds the record, with the export permission if the caller's flags ask for it.
u32 CspAddKey(CspKeyRecord& key, u32 flags, CspHandle* handle);

// Only RC4 keys have a choice of length.
u32 CspSetEffectiveKeyLen(CspKeyRecord& key, u32 bits);

// Reads a pair's public key from the container, unless the record has it.
u32 CspLoadPublicKey(CspKeyRecord& key);
// A pair handle stands for the pair that it was made for, which its record keeps the public key of: NTE_BAD_KEY when
// the container of its context holds another pair now, or none. Every use of a container's pair asks this first.
u32 CspCheckKeyPair(CspKeyRecord& key);

// PKCS #1 v1.5 encryption; the result is big-endian. Its padding takes at least this much of the modulus.
inline constexpr u32 kMinPkcs1Padding = 11;
u32 CspRsaEncrypt(const KvKeyRecord& key, ByteSpan message, Bytes& ciphertext);
