/*
 * Converts between CryptoAPI's key blobs and KvKeyRecord. RSA numbers are little-endian in a blob
 * and big-endian in the record, so each is reversed on its way; SM2 points are written
 * little-endian but read in either order. The parsers read several fields and ask the reader once,
 * at the end, whether the blob was long enough, so outputs count only when the result is 0.
 * CspTranslateBlobIn stands apart: it changes algorithm ids in the caller's blob itself.
 */
#include "csp/key_blob.h"

#include <algorithm>
#include <climits>

#include "common/byte_cursor.h"
#include "common/crypto/rsa.h"
#include "common/crypto/sm2.h"
#include "csp/algorithms.h"
#include "csp/results.h"

namespace {

constexpr u32 kRsaPublicMagic = 0x31415352;   // "RSA1"
constexpr u32 kRsaPrivateMagic = 0x32415352;  // "RSA2"

struct RsaBlobHead {
    BlobHeader header;
    u32 magic;
    u32 bits;
    u32 exponent;
};
// The struct is copied to and from blobs as raw bytes, so padding would shift every field behind
// it.
static_assert(sizeof(RsaBlobHead) == 20);

u32 CspBuildRsaPublicBlob(const KvKeyRecord& key, u32 algId, Bytes& blob) {
    // The blob has one 32-bit word for the exponent, so a longer one cannot be expressed.
    if (!KvRsaIsModulusLength(key.keyLen) || key.rsa.eLen > sizeof(u32)) return kNteFail;
    RsaBlobHead head{{kPublicKeyBlob, kBlobVersion, 0, algId}, kRsaPublicMagic, key.keyLen * CHAR_BIT, 0};
    // Big-endian bytes 01 00 01 grow from 0x1 to 0x100 to 0x10001.
    for (const u8 byte : ByteSpan(key.rsa.e, key.rsa.eLen)) head.exponent = head.exponent << CHAR_BIT | byte;
    blob.resize(sizeof(head) + key.keyLen);
    ByteWriter writer(blob);
    writer.Put(BytesOf(head));
    std::ranges::reverse_copy(ByteSpan(key.rsa.n, key.keyLen), writer.Reserve(key.keyLen).begin());
    return 0;
}

u32 CspBuildSm2PublicBlob(const KvKeyRecord& key, u32 algId, Bytes& blob) {
    if (key.keyLen != kSm2Size) return kNteFail;
    CspSm2PublicBlob fields{kPublicKeyBlob, kBlobVersion, 0, algId, kSm2Size * CHAR_BIT};
    std::ranges::reverse_copy(key.sm2.x, fields.x);
    std::ranges::reverse_copy(key.sm2.y, fields.y);
    blob.assign(BytesOf(fields).begin(), BytesOf(fields).end());
    return 0;
}

void ReadNumber(ByteReader& reader, u32 length, u8* bigEndian) {
    std::ranges::reverse_copy(reader.Take(length), bigEndian);
}

// `key` must come in zeroed, because the exponent's bytes are appended at `rsa.eLen`. The modulus
// length is checked before anything is copied, which keeps the copy within `rsa.n`.
u32 ReadRsaPublicPart(ByteReader& reader, u32 magic, KvKeyRecord& key) {
    const auto head = reader.Read<RsaBlobHead>();
    const u32 length = head.bits / CHAR_BIT;
    if (head.magic != magic || head.bits % CHAR_BIT != 0 || !KvRsaIsModulusLength(length) || head.exponent == 0) {
        return kNteBadData;
    }
    key.keyType = KV_KEY_RSA;
    key.keyLen = length;
    // Takes the lowest byte first and stops at the last one that is not 0, then the reversal makes
    // it big-endian: 0x10001 is stored as the three bytes 01 00 01.
    for (u32 rest = head.exponent; rest != 0; rest >>= CHAR_BIT) key.rsa.e[key.rsa.eLen++] = static_cast<u8>(rest);
    std::reverse(key.rsa.e, key.rsa.e + key.rsa.eLen);
    ReadNumber(reader, length, key.rsa.n);
    return reader.Ok() ? 0 : kNteBadData;
}

// Only the result of KvSm2ComputeZ matters, as the test of the point; the digest is thrown away.
bool IsOnSm2Curve(const KvKeyRecord& key) {
    std::array<u8, kSm3DigestSize> z{};
    return KvSm2ComputeZ(nullptr, key.sm2.x, key.sm2.y, z.data()) == 0;
}

void TranslateWordIn(MutableByteSpan blob, size_t offset) {
    // A blob that ends before this word is left as it is.
    if (!RangeFits(offset, sizeof(u32), blob.size())) return;
    StoreLe<u32>(&blob[offset], CspAlgIdFromPublic(LoadLe<u32>(&blob[offset])));
}

}  // namespace

u32 CspReadBlobHeader(ByteSpan blob, BlobHeader& header) {
    ByteReader reader(blob);
    header = reader.Read<BlobHeader>();
    return reader.Ok() ? 0 : kNteBadData;
}

u32 CspBuildPublicBlob(const KvKeyRecord& key, u32 keySpec, Bytes& blob) {
    const u32 algId = CspPairAlgId({keySpec, key.keyType});
    if (key.keyType == KV_KEY_RSA) return CspBuildRsaPublicBlob(key, algId, blob);
    return key.keyType == KV_KEY_SM2 ? CspBuildSm2PublicBlob(key, algId, blob) : kNteFail;
}

// The record has the algorithm id twice, so it is filled in twice. The coordinates keep the byte
// order of the blob.
CspSm2PublicRecord CspSm2RecordOf(const CspSm2PublicBlob& blob) {
    CspSm2PublicRecord record{blob.type, blob.version, blob.reserved, blob.algId, blob.algId, blob.bits};
    std::copy_n(blob.x, kSm2Size, record.x);
    std::copy_n(blob.y, kSm2Size, record.y);
    return record;
}

// `word` is what follows the header: the wrapping algorithm where CspParseSimpleBlob is to read
// the blob, the key length where CspParsePlaintextBlob is.
SecretBytes CspBuildSessionBlob(BlobType type, u32 algId, u32 word, ByteSpan key) {
    SecretBytes blob(kSessionBlobHeadSize + key.size());
    ByteWriter(blob).Put(BytesOf(BlobHeader{type, kBlobVersion, 0, algId})).U32Le(word).Put(key);
    return blob;
}

u32 CspParseRsaPublicBlob(ByteSpan blob, KvKeyRecord& key) {
    ByteReader reader(blob);
    return ReadRsaPublicPart(reader, kRsaPublicMagic, key);
}

u32 CspParseRsaPrivateBlob(ByteSpan blob, KvKeyRecord& key) {
    ByteReader reader(blob);
    KV_TRY(ReadRsaPublicPart(reader, kRsaPrivateMagic, key));
    KvRsaBlob& rsa = key.rsa;
    // The order is that of the blob. For RSA-2048 these are five numbers of 128 bytes, and `d`
    // follows with 256.
    for (u8* half : {rsa.p, rsa.q, rsa.dP, rsa.dQ, rsa.qInv}) ReadNumber(reader, key.keyLen / 2, half);
    ReadNumber(reader, key.keyLen, rsa.d);
    return reader.Ok() ? 0 : kNteBadData;
}

u32 CspParseSm2Blob(ByteSpan blob, KvKeyRecord& key) {
    ByteReader reader(blob);
    reader.Skip(sizeof(BlobHeader));
    // The cap keeps a larger bit count from overrunning the coordinates of the record.
    const u32 length = std::min(reader.U32Le() / CHAR_BIT, kSm2Size);
    const ByteSpan x = reader.Take(length);
    // The x field has a fixed size, so whatever the coordinate leaves of it is skipped to reach y.
    reader.Skip(sizeof(CspSm2PublicBlob::x) - length);
    const ByteSpan y = reader.Take(length);
    if (!reader.Ok()) return kNteBadData;

    key.keyType = KV_KEY_SM2;
    key.keyLen = kSm2Size;
    std::ranges::copy(x, key.sm2.x);
    std::ranges::copy(y, key.sm2.y);
    // The blob does not say which byte order it uses. Big-endian is tried first, and the reversed
    // point only if that one fails; a wrong order all but never gives a point on the curve.
    if (IsOnSm2Curve(key)) return 0;
    CspSetLittleEndianPoint(x, y, key);
    return IsOnSm2Curve(key) ? 0 : kNteBadData;
}

u32 CspParseSimpleBlob(ByteSpan blob, u32& wrapAlgId, ByteSpan& wrapped) {
    ByteReader reader(blob);
    reader.Skip(sizeof(BlobHeader));
    wrapAlgId = reader.U32Le();
    // The wrapped key has no count of its own: it is the rest of the blob.
    wrapped = reader.Rest();
    return reader.Ok() ? 0 : kNteBadData;
}

u32 CspParsePlaintextBlob(ByteSpan blob, ByteSpan& key) {
    ByteReader reader(blob);
    reader.Skip(sizeof(BlobHeader));
    key = reader.Take(reader.U32Le());
    return reader.Ok() ? 0 : kNteBadData;
}

// Neither span may point into `key.sm2`, which is cleared before they are read, nor be longer than
// a coordinate. A shorter number is set against the end: 31 bytes leave a leading 0.
void CspSetLittleEndianPoint(ByteSpan x, ByteSpan y, KvKeyRecord& key) {
    key.keyType = KV_KEY_SM2;
    key.keyLen = kSm2Size;
    key.sm2 = {};
    std::ranges::reverse_copy(x, MutableByteSpan(key.sm2.x).last(x.size()).begin());
    std::ranges::reverse_copy(y, MutableByteSpan(key.sm2.y).last(y.size()).begin());
}

// Private fields of `publicPart` are not cleared, so pass a zeroed record.
void CspCopyRsaPublicPart(const KvKeyRecord& key, KvKeyRecord& publicPart) {
    publicPart.keyType = key.keyType;
    publicPart.keyLen = key.keyLen;
    publicPart.rsa.eLen = key.rsa.eLen;
    std::ranges::copy(key.rsa.e, publicPart.rsa.e);
    std::ranges::copy(key.rsa.n, publicPart.rsa.n);
}

u32 CspTranslateBlobIn(MutableByteSpan blob) {
    BlobHeader header{};
    KV_TRY(CspReadBlobHeader(blob, header));
    // `header` is a copy and keeps the id from before the translation, which the test below
    // compares with.
    TranslateWordIn(blob, offsetof(BlobHeader, algId));
    // An SM2 envelope names its algorithm twice.
    if (header.type == kPrivateKeyBlob && header.algId == KV_CALG_STD_SM2_KEYX) TranslateWordIn(blob, sizeof(header));
    return 0;
}
