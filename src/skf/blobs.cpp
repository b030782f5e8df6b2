/*
 * Converts between the fixed-size blobs that callers pass and the library's key records, raw
 * ciphertexts and raw signatures. A blob keeps a number at the end of a larger field with zeros
 * before it, while a key record keeps it at the start of its array, so most conversions here move
 * bytes from one alignment to the other. Blobs from a caller are checked before their numbers are
 * used, and the results are SAR codes.
 */
#include "skf/blobs.h"

#include <algorithm>
#include <climits>

#include "common/byte_cursor.h"

// The layouts are fixed by the interface, and the ciphertext functions below reach the message by
// its offset, so a change of packing must stop the build.
static_assert(sizeof(RSAPUBLICKEYBLOB) == 268 && sizeof(RSAPRIVATEKEYBLOB) == 1164);
static_assert(sizeof(ECCPUBLICKEYBLOB) == 132 && sizeof(ECCPRIVATEKEYBLOB) == 68 && sizeof(ECCSIGNATUREBLOB) == 128);
static_assert(kEccCipherHeaderSize == 164 && offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) == 208);

namespace {

// With maxBytes 256, 2048 bits pass as 256 bytes, while 0, 1023 and 2056 bits are refused.
bool IsWholeBytes(u32 bits, u32 maxBytes) {
    return bits != 0 && bits % CHAR_BIT == 0 && bits / CHAR_BIT <= maxBytes;
}

}  // namespace

u32 SkfReadSm2Number(const BYTE (&field)[2 * kSm2Size], ByteSpan& number) {
    const ByteSpan before = ByteSpan(field).first(kSm2Size);
    if (std::ranges::any_of(before, [](u8 byte) { return byte != 0; })) return SAR_INVALIDPARAMERR;
    // A view into the blob and not a copy, so it lasts only as long as the blob does.
    number = NumberIn(field);
    return 0;
}

u32 SkfReadSm2PrivateKey(const ECCPRIVATEKEYBLOB& blob, ByteSpan& scalar) {
    if (blob.BitLen != kSm2Bits) return SAR_INVALIDPARAMERR;
    return SkfReadSm2Number(blob.PrivateKey, scalar);
}

u32 SkfPublicBlobToKeyRecord(const RSAPUBLICKEYBLOB& blob, KvKeyRecord& key) {
    if (!IsWholeBytes(blob.BitLen, MAX_RSA_MODULUS_LEN)) return SAR_INVALIDPARAMERR;
    key = {};
    key.keyType = KV_KEY_RSA;
    key.keyLen = blob.BitLen / CHAR_BIT;
    // The exponent field is big-endian: 00 01 00 01 gives a length of 3, and the bytes 01 00 01
    // are copied.
    key.rsa.eLen = blob.PublicExponent[0] == 0 ? MAX_RSA_EXPONENT_LEN - 1 : MAX_RSA_EXPONENT_LEN;
    // A 1024-bit modulus is the last 128 bytes of its 256-byte field.
    std::ranges::copy(NumberIn(blob.Modulus, key.keyLen), key.rsa.n);
    std::ranges::copy(NumberIn(blob.PublicExponent, key.rsa.eLen), key.rsa.e);
    return 0;
}

u32 SkfPublicBlobToKeyRecord(const ECCPUBLICKEYBLOB& blob, KvKeyRecord& key) {
    if (blob.BitLen != kSm2Bits) return SAR_INVALIDPARAMERR;
    ByteSpan x;
    ByteSpan y;
    // Both coordinates are read before the record is cleared, so a bad blob leaves the caller's
    // record as it was.
    KV_TRY(SkfReadSm2Number(blob.XCoordinate, x));
    KV_TRY(SkfReadSm2Number(blob.YCoordinate, y));
    key = {};
    key.keyType = KV_KEY_SM2;
    key.keyLen = kSm2Size;
    std::ranges::copy(x, key.sm2.x);
    std::ranges::copy(y, key.sm2.y);
    return 0;
}

u32 SkfKeyRecordToPublicBlob(const KvKeyRecord& key, RSAPUBLICKEYBLOB& blob) {
    // NumberIn takes the last bytes of a field and needs a length no greater than the field, which
    // these limits ensure.
    if (key.keyType != KV_KEY_RSA || key.keyLen > MAX_RSA_MODULUS_LEN || key.rsa.eLen > MAX_RSA_EXPONENT_LEN) {
        return SAR_INVALIDPARAMERR;
    }
    blob = {.AlgID = SGD_RSA, .BitLen = key.keyLen * CHAR_BIT};
    std::copy_n(key.rsa.n, key.keyLen, NumberIn(blob.Modulus, key.keyLen).begin());
    std::copy_n(key.rsa.e, key.rsa.eLen, NumberIn(blob.PublicExponent, key.rsa.eLen).begin());
    return 0;
}

u32 SkfKeyRecordToPublicBlob(const KvKeyRecord& key, ECCPUBLICKEYBLOB& blob) {
    if (key.keyType != KV_KEY_SM2 || key.keyLen != kSm2Size) return SAR_INVALIDPARAMERR;
    // Also zeroes the first half of both coordinate fields, without which SkfReadSm2Number would
    // refuse the blob.
    blob = {.BitLen = kSm2Bits};
    std::ranges::copy(key.sm2.x, NumberIn(blob.XCoordinate).begin());
    std::ranges::copy(key.sm2.y, NumberIn(blob.YCoordinate).begin());
    return 0;
}

u32 SkfEccCipherBlobToRaw(const ECCCIPHERBLOB& blob, Bytes& raw, KvSm2CipherOrder order) {
    if (blob.CipherLen > kMaxEccCipherLen) return SAR_INVALIDPARAMERR;
    ByteSpan x;
    ByteSpan y;
    KV_TRY(SkfReadSm2Number(blob.XCoordinate, x));
    KV_TRY(SkfReadSm2Number(blob.YCoordinate, y));
    // The message follows the header in the caller's memory, which must hold CipherLen bytes from
    // there on.
    const ByteSpan message(reinterpret_cast<const u8*>(&blob) + kEccCipherHeaderSize, blob.CipherLen);
    raw.resize(kSm2CipherOverhead + message.size());
    ByteWriter writer(raw);
    writer.Put(x).Put(y);
    if (order == KV_SM2_C1C3C2) {
        writer.Put(blob.HASH).Put(message);
    } else {
        writer.Put(message).Put(blob.HASH);
    }
    return 0;
}

u32 SkfRawToEccCipherBlob(ByteSpan raw, ECCCIPHERBLOB& blob) {
    // An equal size would mean an empty message, which is refused too.
    if (raw.size() <= kSm2CipherOverhead) return SAR_INVALIDPARAMERR;
    ByteReader reader(raw);
    // Clears the blob before `raw` is read, so the two must not overlap.
    blob = {};
    reader.Read(NumberIn(blob.XCoordinate));
    reader.Read(NumberIn(blob.YCoordinate));
    reader.Read(blob.HASH);
    const ByteSpan message = reader.Rest();
    blob.CipherLen = Size32(message);
    std::ranges::copy(message, reinterpret_cast<u8*>(&blob) + kEccCipherHeaderSize);
    return 0;
}

u32 SkfSignatureBlobToRaw(const ECCSIGNATUREBLOB& blob, Sm2Signature& raw) {
    ByteSpan r;
    ByteSpan s;
    KV_TRY(SkfReadSm2Number(blob.r, r));
    KV_TRY(SkfReadSm2Number(blob.s, s));
    ByteWriter(raw).Put(r).Put(s);
    return 0;
}

// Cannot fail, since a raw signature has a fixed size and its halves of 32 bytes fit the fields.
ECCSIGNATUREBLOB SkfRawToSignatureBlob(const Sm2Signature& raw) {
    ECCSIGNATUREBLOB blob{};
    ByteReader reader(raw);
    reader.Read(NumberIn(blob.r));
    reader.Read(NumberIn(blob.s));
    return blob;
}
