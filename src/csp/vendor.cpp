/*
 * Turns the vendor's private key blobs, hash input and hash parameters into what the provider's
 * ordinary operations take. An SM2 private key is encrypted with a symmetric secret, the secret is
 * encrypted for the container's signature pair, and the envelope made of both goes to
 * CspImportKey. Hashing runs through CspHashData, while the last data and the side values stay in
 * the hash record's extra part. Keys and hashes are looked up by handle in the process-wide state,
 * so the provider's mutex must be held throughout.
 */
#include "csp/vendor.h"

#include <algorithm>

#include "common/byte_cursor.h"
#include "common/crypto/sm2.h"
#include "common/random.h"
#include "common/text.h"
#include "csp/envelope_blob.h"
#include "csp/operations.h"

namespace {

constexpr u32 kSm4KeySize = 16;

// The value of KV_HP_PUBLIC_KEY.
struct CallerPublicKey {
    u32 unread;
    // The length of one coordinate in bits. Both coordinates are taken as little-endian.
    u32 bits;
    u8 x[kSm2Size];
    u8 y[kSm2Size];
};

// The private key in `key` has been encrypted with `secret`, which is now wrapped for the container's signature pair.
u32 ImportSealed(const CspContextRecord& context, const VendorSm2PrivateBlob& key, u32 cipherWord, ByteSpan secret,
                 u32 flags, HCRYPTKEY* out) {
    KvKeyRecord opener{};
    KV_TRY(CallSlotCntReadPubKey2(context.container, AT_SIGNATURE, &opener));
    if (opener.keyType != KV_KEY_SM2) return kNteBadKey;
    // SM2 adds the point C1 and the digest C3 to the plaintext; C2 is as long as the secret.
    Bytes wrapped(secret.size() + kSm2CipherOverhead);
    u32 length = Size32(wrapped);
    KV_TRY(KvSm2EncryptC1C3C2(opener.sm2.x, opener.sm2.y, secret.data(), Size32(secret), wrapped.data(), &length));
    const Bytes envelope = CspBuildSm2EnvelopeBlob(key, cipherWord, wrapped);
    // The wrap handle is 0 because the envelope brings its own wrapped secret.
    return CspImportKey(context, envelope.data(), Size32(envelope), 0, flags, out);
}

// The private key arrives encrypted with the session key and is not decrypted here: only the
// session key's value is wrapped anew. A key pair cannot serve as session key, and the handle must
// belong to this context.
u32 ImportEncryptedKey(const CspContextRecord& context, const VendorSm2PrivateBlob& key, HCRYPTKEY wrapHandle,
                       u32 flags, HCRYPTKEY* out) {
    if (wrapHandle == 0) return kNteInvalidParameter;
    CspKeyRecord* sessionKey = nullptr;
    KV_TRY(CspLookupKey(wrapHandle, context, sessionKey));
    if (sessionKey->IsPair()) return kNteBadKey;
    const u32 cipherWord = sessionKey->algId == CspSmAlgIds.sm4 ? kSm2EnvelopeSm4 : kSm2EnvelopeOtherCipher;
    return ImportSealed(context, key, cipherWord, sessionKey->Value(), flags, out);
}

// Encrypts the private key in place with a fresh random SM4 key, so after this `key` holds
// ciphertext and must not be used as the plain key again.
u32 ImportPlainKey(const CspContextRecord& context, VendorSm2PrivateBlob& key, u32 flags, HCRYPTKEY* out) {
    SecretArray<kSm4KeySize> secret;
    KV_TRY(KvGenRandom(secret.data(), kSm4KeySize));
    u32 length = sizeof(key.privateKey);
    KV_TRY(KvCipherEncryptEcb(KV_CIPHER_SM4, secret.data(), key.privateKey, length, key.privateKey, &length));
    return ImportSealed(context, key, kSm2EnvelopeSm4, secret, flags, out);
}

CspHashExtra& ExtraOf(CspHashRecord& hash) {
    if (!hash.extra) hash.extra = std::make_unique<CspHashExtra>();
    return *hash.extra;
}

u32 KeepCallerKey(const u8* data, KvKeyRecord& kept) {
    const auto key = ByteReader({data, sizeof(CallerPublicKey)}).Read<CallerPublicKey>();
    // 256 bits give 32 bytes of each coordinate. The cap keeps a larger bit count from reaching
    // past x and y.
    const u32 length = std::min<u32>(key.bits / CHAR_BIT, kSm2Size);
    CspSetLittleEndianPoint({key.x, length}, {key.y, length}, kept);
    return 0;
}

// The data is a key handle, not a key. It goes back through CryptoAPI to be exported as a public
// key blob; a blob larger than the room fails there, and that error is returned. A key that is not
// SM2 is refused before `kept` changes.
u32 KeepKeyOfHandle(const u8* data, KvKeyRecord& kept) {
    constexpr u32 kExportRoom = 1024;
    std::array<u8, kExportRoom> exported{};
    DWORD length = kExportRoom;
    if (!CryptExportKey(LoadLe<u32>(data), 0, PUBLICKEYBLOB, 0, exported.data(), &length)) return LastError();
    const auto record = ByteReader(exported).Read<CspSm2PublicRecord>();
    if (!CspIsSm2AlgId(record.algId)) return KV_E_INVALID_PARAM;
    CspSetLittleEndianPoint(record.x, record.y, kept);
    return 0;
}

// The vendor's callers put SM2's Z value before a transaction. It is dropped, since the signature adds its own.
ByteSpan WithoutLeadingZ(ByteSpan data) {
    // Z is one SM3 digest, 32 bytes: 32 bytes followed by "<?xml" lose the first 32, while data of
    // 32 bytes or fewer stays whole. The size is tested first because a subspan must not start
    // past the end.
    const bool hasZ = data.size() > kSm3DigestSize && AsText(data.subspan(kSm3DigestSize)).starts_with("<?xml");
    return hasZ ? data.subspan(kSm3DigestSize) : data;
}

}  // namespace

bool CspIsVendorProviderName(const CspContextRecord& context) {
    return FieldText(context.providerName) == KV_CSP_VENDOR_NAME;
}

u32 CspVendorImportKey(const CspContextRecord& context, ByteSpan blob, HCRYPTKEY wrapHandle, u32 flags,
                       HCRYPTKEY* out) {
    BlobHeader header{};
    KV_TRY(CspReadBlobHeader(blob, header));
    // Tested before the blob type, so a public key blob with this algorithm is refused too.
    if (header.algId == CspSmAlgIds.sm2Sign) return kNteInvalidParameter;
    const bool encrypted = header.algId == KV_CALG_SM2_ENCRYPTED;
    // Only SM2 private key blobs get the vendor's treatment; the rest goes on unchanged, with its
    // wrap handle.
    if (header.type != kPrivateKeyBlob || (!encrypted && header.algId != CspSmAlgIds.sm2Keyx)) {
        return CspImportKey(context, blob.data(), Size32(blob), wrapHandle, flags, out);
    }

    Secret<VendorSm2PrivateBlob> key;
    ByteReader reader(blob);
    reader.Read(MutableBytesOf(key.Get()));
    if (!reader.Ok()) return kNteBadData;
    if (encrypted) return ImportEncryptedKey(context, key, wrapHandle, flags, out);
    // A plain key with a wrap handle contradicts itself and is refused.
    return wrapHandle == 0 ? ImportPlainKey(context, key, flags, out) : kNteInvalidParameter;
}

u32 CspVendorHashData(const CspContextRecord& context, HCRYPTHASH handle, ByteSpan data) {
    CspHashRecord* hash = nullptr;
    KV_TRY(CspLookupHash(handle, hash));
    if (hash->algId == CspSmAlgIds.sm3) data = WithoutLeadingZ(data);
    KV_TRY(CspHashData(context, handle, data.data(), Size32(data)));
    // Kept only once the hash has accepted it, and replaced each time: after "ab" and then "cd" it
    // holds "cd". It is the data without a dropped Z, the same bytes that were hashed.
    ExtraOf(*hash).lastData.assign(data.begin(), data.end());
    return 0;
}

u32 CspVendorSetHashParam(HCRYPTHASH handle, u32 param, const u8* data) {
    CspHashRecord* hash = nullptr;
    KV_TRY(CspLookupHash(handle, hash));
    // Every side value is given; none is taken away again.
    if (!data) return kNteBadData;
    CspHashExtra& extra = ExtraOf(*hash);
    if (param == KV_HP_VALUE) {
        // No length comes with the parameter: the caller's buffer must hold as many bytes as
        // extra.value.
        std::copy_n(data, extra.value.size(), extra.value.begin());
        return 0;
    }
    KvKeyRecord& kept = param == KV_HP_PUBLIC_KEY ? extra.callerKey : extra.handleKey;
    return param == KV_HP_PUBLIC_KEY ? KeepCallerKey(data, kept) : KeepKeyOfHandle(data, kept);
}
