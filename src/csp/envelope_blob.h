// The PRIVATEKEYBLOBs whose key only the token can open, and the vendor's SM2 blob from which one of them is made.
// A blob that is too short for what it announces is kNteBadData. Results point into the bytes that were read.
#pragma once

#include <kvtoken/keys.h>
#include <kvtoken/token_objects.h>

#include "common/secret.h"
#include "common/types.h"
#include "csp/key_blob.h"

// The size class of an RSA key whose modulus has this many bytes, else SLOT_E_NOT_SUPPORTED.
u32 CspRsaSizeClass(u32 modulusLen, u32& sizeClass);

// An envelope that an enrolment program has made. Its blob holds only the address and the length of the contents.
struct EnvelopeReference {
    u32 sizeClass;
    u32 address;
    u32 length;
};

u32 CspParseEnvelopeReference(ByteSpan blob, EnvelopeReference& reference);
u32 CspParseEnvelopeContents(u32 sizeClass, ByteSpan contents, SlotEnvelopeRecord& envelope);

struct VendorSm2PrivateBlob {
    BlobHeader header;
    u8 unread1[8];
    u8 x[KV_SM2_BYTES];
    u8 y[KV_SM2_BYTES];
    u8 unread2[8];
    u8 privateKey[KV_SM2_BYTES];  // in plain or, for KV_CALG_SM2_ENCRYPTED, under a session key
};
static_assert(sizeof(VendorSm2PrivateBlob) == 120 && offsetof(VendorSm2PrivateBlob, privateKey) == 88);

// The cipher words of the blob below.
inline constexpr u32 kSm2EnvelopeSm4 = SLOT_ENVELOPE_SM4;
inline constexpr u32 kSm2EnvelopeOtherCipher = 4;

// The header, the cipher word, then two counted fields: the wrapped symmetric key, and the encrypted private key
// followed by x and y. The private key in `key` has been encrypted already.
Bytes CspBuildSm2EnvelopeBlob(const VendorSm2PrivateBlob& key, u32 cipherWord, ByteSpan wrappedKey);
// `publicKey` is left alone unless the blob is one of an SM2 exchange key.
u32 CspParseSm2EnvelopeBlob(ByteSpan blob, SlotEnvelopeRecord& envelope, KvKeyRecord& publicKey);
