// CryptoAPI's key blobs, whose numbers are little-endian. A blob that is malformed or too short is kNteBadData.
#pragma once

#include <kvtoken/csp.h>
#include <kvtoken/keys.h>

#include "common/secret.h"
#include "common/types.h"

enum BlobType : u8 {
    kSimpleBlob = 1,
    kPublicKeyBlob = 6,
    kPrivateKeyBlob = 7,
    kPlaintextKeyBlob = 8,
};

inline constexpr u8 kBlobVersion = 2;

struct BlobHeader {
    u8 type;
    u8 version;
    u16 reserved;  // not 0: an RSA private key comes in an envelope
    u32 algId;
};
static_assert(sizeof(BlobHeader) == 8 && sizeof(CspSm2PublicBlob) == 140 && sizeof(CspSm2PublicRecord) == 80);

// Each blob of a session key has one word between the header and the key.
inline constexpr u32 kSessionBlobHeadSize = sizeof(BlobHeader) + sizeof(u32);

u32 CspReadBlobHeader(ByteSpan blob, BlobHeader& header);

// kNteFail for a key that no blob can hold.
u32 CspBuildPublicBlob(const KvKeyRecord& key, u32 keySpec, Bytes& blob);
CspSm2PublicRecord CspSm2RecordOf(const CspSm2PublicBlob& blob);
// `word` is the wrapping key's algorithm in a SIMPLEBLOB, and the key's length in a PLAINTEXTKEYBLOB.
SecretBytes CspBuildSessionBlob(BlobType type, u32 algId, u32 word, ByteSpan key);

// `key` starts as zeros.
u32 CspParseRsaPublicBlob(ByteSpan blob, KvKeyRecord& key);
u32 CspParseRsaPrivateBlob(ByteSpan blob, KvKeyRecord& key);
// Takes the point as it stands or, when that is not on the curve, little-endian, as it is exported.
u32 CspParseSm2Blob(ByteSpan blob, KvKeyRecord& key);
u32 CspParseSimpleBlob(ByteSpan blob, u32& wrapAlgId, ByteSpan& wrapped);
u32 CspParsePlaintextBlob(ByteSpan blob, ByteSpan& key);

// Of coordinates that have at most 32 bytes.
void CspSetLittleEndianPoint(ByteSpan x, ByteSpan y, KvKeyRecord& key);
void CspCopyRsaPublicPart(const KvKeyRecord& key, KvKeyRecord& publicPart);

// Makes a copy of a caller's blob speak the bank's algorithm ids instead of the standard ones.
u32 CspTranslateBlobIn(MutableByteSpan blob);
