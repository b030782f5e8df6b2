// The blobs of GM/T 0016 and the library's own forms of keys, ciphertexts and signatures. A length that its blob or
// record cannot hold is SAR_INVALIDPARAMERR.
#pragma once

#include <kvtoken/keys.h>
#include <kvtoken/skf.h>

#include "common/crypto/sm2.h"
#include "common/types.h"

inline constexpr u32 kSm2Bits = 256;

template <class Blob>
bool SkfIsSm2Key(const Blob* blob) {
    return blob && blob->BitLen == kSm2Bits;
}

constexpr bool SkfIsRsaSize(u32 bits) {
    return bits == 1024 || bits == 2048;
}

constexpr bool SkfIsRsaBlock(u32 length) {
    return length == 128 || length == 256;
}

// The number of `length` bytes that lies at the end of a blob's field.
template <class Byte, size_t Size>
std::span<Byte> NumberIn(Byte (&field)[Size], size_t length = kSm2Size) {
    return std::span<Byte>(field).last(length);
}

// An SM2 number of a blob: the last 32 bytes of its 64-byte field. SAR_INVALIDPARAMERR when any byte before them is
// not zero, for then the field holds no such number.
u32 SkfReadSm2Number(const BYTE (&field)[2 * kSm2Size], ByteSpan& number);
// The private scalar of a blob whose BitLen is 256.
u32 SkfReadSm2PrivateKey(const ECCPRIVATEKEYBLOB& blob, ByteSpan& scalar);

u32 SkfPublicBlobToKeyRecord(const RSAPUBLICKEYBLOB& blob, KvKeyRecord& key);
// Only a key of 256 bits.
u32 SkfPublicBlobToKeyRecord(const ECCPUBLICKEYBLOB& blob, KvKeyRecord& key);
u32 SkfKeyRecordToPublicBlob(const KvKeyRecord& key, RSAPUBLICKEYBLOB& blob);
u32 SkfKeyRecordToPublicBlob(const KvKeyRecord& key, ECCPUBLICKEYBLOB& blob);

// The bytes of an ECCCIPHERBLOB before its Cipher.
inline constexpr u32 kEccCipherHeaderSize = offsetof(ECCCIPHERBLOB, Cipher);
// No blob in a 32-bit process is longer, and up to here the lengths that follow from it do not wrap.
inline constexpr u32 kMaxEccCipherLen = 0x7FFFFFFF - kEccCipherHeaderSize;

// The longest message of an SM2 ciphertext that the library encrypts or decrypts itself, with a caller's key. A key
// takes none longer than its DEVINFO.MaxECCBufferSize.
inline constexpr u32 kMaxSoftwareSm2MessageLen = 0x10000;

// `raw` is C1 || C3 || C2, unless the other order is asked for.
u32 SkfEccCipherBlobToRaw(const ECCCIPHERBLOB& blob, Bytes& raw, KvSm2CipherOrder order = KV_SM2_C1C3C2);
// The blob must have room for the message.
u32 SkfRawToEccCipherBlob(ByteSpan raw, ECCCIPHERBLOB& blob);

// r || s
using Sm2Signature = std::array<u8, kSm2SignatureSize>;

u32 SkfSignatureBlobToRaw(const ECCSIGNATUREBLOB& blob, Sm2Signature& raw);
ECCSIGNATUREBLOB SkfRawToSignatureBlob(const Sm2Signature& raw);
