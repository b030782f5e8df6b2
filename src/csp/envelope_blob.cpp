/*
 * Takes apart the private-key blobs whose key is wrapped, and builds one of the two kinds. In the
 * enrolment form, CspParseEnvelopeReference yields the address, length and size class of the
 * contents, and CspParseEnvelopeContents then needs that size class together with the contents
 * themselves. CspParseSm2EnvelopeBlob needs no second step: it reads the layout that
 * CspBuildSm2EnvelopeBlob writes, where both keys are in the blob.
 */
#include "csp/envelope_blob.h"

#include <algorithm>
#include <climits>

#include "common/asn1/der.h"
#include "common/byte_cursor.h"
#include "csp/algorithms.h"
#include "csp/results.h"

namespace {

constexpr u32 kMaxWrappedKeyLen = 1024;
constexpr u32 kMaxSm2WrappedKeyLen = 512;
constexpr u32 kMaxEncryptedKeyLen = 4096;

// The record keeps bare pointers, so the bytes behind both spans must stay in place for as long as
// it is used.
SlotEnvelopeRecord MakeEnvelope(u32 wrapKind, u32 sizeClass, ByteSpan wrappedKey, ByteSpan encryptedKey) {
    return {wrapKind, sizeClass, wrappedKey.data(), Size32(wrappedKey), encryptedKey.data(), Size32(encryptedKey)};
}

// SEQUENCE { version, two algorithm identifiers, wrapped key, encrypted key }
u32 ParseRsaContents(u32 sizeClass, ByteSpan contents, SlotEnvelopeRecord& envelope) {
    KvDerElement sequence{};
    KV_TRY(KvDerReadTlv(contents, sequence));
    if (sequence.tag != kDerSequence) return KV_E_BAD_DATA;
    std::array<KvDerElement, 5> elements{};
    // Each read moves on within `sequence.value`. The first three elements are read only to get
    // past them to the two keys.
    for (KvDerElement& element : elements) KV_TRY(KvDerReadTlv(sequence.value, element));
    const ByteSpan wrappedKey = elements[3].value;
    const ByteSpan encryptedKey = elements[4].value;
    if (wrappedKey.size() > kMaxWrappedKeyLen || encryptedKey.size() > kMaxEncryptedKeyLen) return KV_E_BAD_DATA;
    envelope = MakeEnvelope(SLOT_ENVELOPE_3DES, sizeClass, wrappedKey, encryptedKey);
    return 0;
}

// The limit is checked before the bytes are taken, and the one Ok() at the end covers the count
// and the field alike.
u32 ReadCounted(ByteReader& reader, u32 maxLength, ByteSpan& field) {
    const u32 length = reader.U32Le();
    if (length > maxLength) return KV_E_BAD_DATA;
    field = reader.Take(length);
    return reader.Ok() ? 0 : kNteBadData;
}

}  // namespace

u32 CspRsaSizeClass(u32 modulusLen, u32& sizeClass) {
    switch (modulusLen) {
        case 1024 / CHAR_BIT: sizeClass = SLOT_ENVELOPE_RSA1024; return 0;
        case 2048 / CHAR_BIT: sizeClass = SLOT_ENVELOPE_RSA2048; return 0;
        case 4096 / CHAR_BIT: sizeClass = SLOT_ENVELOPE_RSA4096; return 0;
        default: return SLOT_E_NOT_SUPPORTED;
    }
}

u32 CspParseEnvelopeReference(ByteSpan blob, EnvelopeReference& reference) {
    ByteReader reader(blob);
    const bool sm2 = reader.Read<BlobHeader>().algId == CspSmAlgIds.sm2Keyx;
    const u32 algId = reader.U32Le();
    // Only the RSA form has a word for the key size. Reading one for SM2 would shift the two words
    // that follow.
    const u32 keyBits = sm2 ? 0 : reader.U32Le();
    const u32 contentBits = reader.U32Le();
    // The class is a preset that the RSA case replaces below. Contents of 9600 bits give a length
    // of 1200 bytes.
    reference = {SLOT_ENVELOPE_SM2, reader.U32Le(), contentBits / CHAR_BIT};
    if (!reader.Ok()) return kNteBadData;

    if (algId != (sm2 ? CspSmAlgIds.sm2Keyx : kAlgRsaKeyx) || contentBits % CHAR_BIT != 0 || keyBits % CHAR_BIT != 0) {
        return SLOT_E_NOT_SUPPORTED;
    }
    if (!sm2) KV_TRY(CspRsaSizeClass(keyBits / CHAR_BIT, reference.sizeClass));
    return reference.address != 0 ? 0 : KV_E_BAD_DATA;
}

u32 CspParseEnvelopeContents(u32 sizeClass, ByteSpan contents, SlotEnvelopeRecord& envelope) {
    if (sizeClass != SLOT_ENVELOPE_SM2) return ParseRsaContents(sizeClass, contents, envelope);
    // SM2 contents are not split: they go in whole as the encrypted key, with an empty wrapped
    // key.
    if (contents.size() > kMaxEncryptedKeyLen) return KV_E_BAD_DATA;
    envelope = MakeEnvelope(SLOT_ENVELOPE_DIRECT, sizeClass, {}, contents);
    return 0;
}

Bytes CspBuildSm2EnvelopeBlob(const VendorSm2PrivateBlob& key, u32 cipherWord, ByteSpan wrappedKey) {
    constexpr size_t kBlockSize = sizeof(key.privateKey) + sizeof(key.x) + sizeof(key.y);
    BlobHeader header = key.header;
    header.algId = CspSmAlgIds.sm2Keyx;
    // Must equal what is written below: a 128-byte wrapped key gives 8 + 12 + 128 + 96 = 244
    // bytes.
    Bytes blob(sizeof(header) + 3 * sizeof(u32) + wrappedKey.size() + kBlockSize);
    ByteWriter writer(blob);
    writer.Put(BytesOf(header)).U32Le(cipherWord).U32Le(wrappedKey.size()).Put(wrappedKey);
    // The vendor's blob has the private key last; here it comes first, which is what the parser's
    // Skip counts on.
    writer.U32Le(kBlockSize).Put(key.privateKey).Put(key.x).Put(key.y);
    return blob;
}

u32 CspParseSm2EnvelopeBlob(ByteSpan blob, SlotEnvelopeRecord& envelope, KvKeyRecord& publicKey) {
    ByteReader reader(blob);
    const auto header = reader.Read<BlobHeader>();
    const u32 cipherWord = reader.U32Le();
    ByteSpan wrappedKey;
    ByteSpan encrypted;
    KV_TRY(ReadCounted(reader, kMaxSm2WrappedKeyLen, wrappedKey));
    KV_TRY(ReadCounted(reader, kMaxEncryptedKeyLen, encrypted));
    u32 sizeClass = 0;
    // The length of the wrapped key tells what wrapped it: 256 bytes mean RSA-2048, and a length
    // that fits no RSA class means SM2, not an error.
    if (CspRsaSizeClass(Size32(wrappedKey), sizeClass) != 0) sizeClass = SLOT_ENVELOPE_SM2;
    envelope = MakeEnvelope(cipherWord, sizeClass, wrappedKey, encrypted);
    if (header.algId != CspSmAlgIds.sm2Keyx) return 0;

    ByteReader block(encrypted);
    block.Skip(KV_SM2_BYTES);
    publicKey.keyType = KV_KEY_SM2;
    publicKey.keyLen = KV_SM2_BYTES;
    block.Read(publicKey.sm2.x);
    block.Read(publicKey.sm2.y);
    return block.Ok() ? 0 : kNteBadData;
}
