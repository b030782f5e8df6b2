// The ways by which a private key gets into a context's container. The caller holds the key.
#pragma once

#include "csp/records.h"

// `key` is what the blob held in plain; when it is empty, the profile says what to do with the blob.
u32 CspImportKeyPairToToken(const CspContextRecord& context, const KvKeyRecord& key, ByteSpan blob, u32 keySpec);

// Seals an RSA key for a pair that the token makes for the purpose.
u32 CspImportUnderTemporaryKey(const CspContextRecord& context, const KvKeyRecord& key, u32 keySpec);

// Which pair opens a caller's envelope.
enum class Opener { SignaturePair, ExchangePairIfAny };

// The key in the envelope that the blob points to becomes the exchange pair.
u32 CspImportCallersEnvelope(const CspContextRecord& context, ByteSpan blob, Opener opener);
