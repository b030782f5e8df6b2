/*
 * Puts libcrypto's EVP calls behind the raw byte forms that the tests compare. Free helpers build
 * public keys from raw numbers, convert SM2 signatures and ciphertexts to and from DER, and open
 * operation contexts; ReferenceKey combines them around one shared EVP_PKEY. Signing over a
 * finished digest goes through StartOperation, while signing a whole message goes through
 * StartMessage, which also sets the SM2 signer id. For SM2, inputs become DER just before the
 * libcrypto call and outputs become raw just after it; RSA bytes pass through unchanged. Envelopes
 * and certificates are built from these same pieces.
 */
#include "tests/support/reference_crypto.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "common/guard.h"

namespace {

constexpr size_t kCoordinate = KV_SM2_BYTES;
constexpr size_t kPoint = 2 * kCoordinate;
constexpr size_t kSm3Size = 32;
constexpr size_t kRoom = 1024;  // more than any signature, or than encryption adds to a message

using BigNumber = Owned<BIGNUM, BN_free>;
using KeyContext = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using DigestContext = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;

// Callers compare with 1 rather than test for nonzero, because many EVP functions report some
// failures as negative numbers.
void Require(bool ok, const char* step) {
    if (!ok) throw std::runtime_error(std::string("libcrypto: ") + step);
}

// Many libcrypto calls take lengths as int, so a span has to stay below 2 GiB.
int Length(ByteSpan bytes) {
    return static_cast<int>(bytes.size());
}

// `more` must not point into `out`: inserting a vector's own range into itself is undefined.
void Append(Bytes& out, ByteSpan more) {
    out.insert(out.end(), more.begin(), more.end());
}

// Reads big-endian and unsigned. Leading zero bytes leave no trace in the number, so whoever
// writes it out again must give the width.
BigNumber Number(ByteSpan bytes) {
    return BigNumber(BN_bin2bn(bytes.data(), Length(bytes), nullptr));
}

// Pads on the left with zeros to exactly `size` bytes. An r that needs only 31 bytes still takes
// 32, which keeps s at its fixed offset.
void AppendNumber(Bytes& out, const BIGNUM* number, size_t size) {
    out.resize(out.size() + size);
    Require(BN_bn2binpad(number, out.data() + out.size() - size, static_cast<int>(size)) >= 0, "a number is too long");
}

// Writes big-endian and left-padded, filling all `size` bytes of `out`. A key without the
// parameter, such as a public key asked for its private exponent, throws with the parameter's name
// in the message.
void ExportParameter(const EVP_PKEY* key, const char* name, u8* out, size_t size) {
    BigNumber number;
    Require(EVP_PKEY_get_bn_param(key, name, Out(number)) == 1, name);
    Require(BN_bn2binpad(number.get(), out, static_cast<int>(size)) >= 0, name);
}

template <class Object>
Bytes ToDer(const Object* object, int (*encode)(const Object*, unsigned char**)) {
    // A null target makes the i2d function return the size alone.
    const int size = encode(object, nullptr);
    Require(size > 0, "encode");
    Bytes der(static_cast<size_t>(size));
    // The encoder moves the pointer past what it wrote, so it gets a copy and `der` keeps its
    // start.
    u8* cursor = der.data();
    encode(object, &cursor);
    return der;
}

// An algorithm that is not listed, KV_HASH_RAW among them, throws std::out_of_range from at();
// callers that allow KV_HASH_RAW must test for it first.
const EVP_MD* DigestOf(KvHashAlgId alg) {
    static const std::map<KvHashAlgId, const EVP_MD* (*)()> kDigests = {
        {KV_HASH_MD5, EVP_md5},           {KV_HASH_SHA1, EVP_sha1},         {KV_HASH_SHA256, EVP_sha256},
        {KV_HASH_SHA384, EVP_sha384},     {KV_HASH_SHA512, EVP_sha512},     {KV_HASH_SM3, EVP_sm3},
        {KV_HASH_MD5_SHA1, EVP_md5_sha1}, {KV_HASH_SHA3_224, EVP_sha3_224}, {KV_HASH_SHA3_256, EVP_sha3_256},
        {KV_HASH_SHA3_384, EVP_sha3_384}, {KV_HASH_SHA3_512, EVP_sha3_512}, {KV_HASH_RIPEMD160, EVP_ripemd160},
    };
    return kDigests.at(alg)();
}

// Does both directions. Without `pad` the data must be whole blocks, or the final step throws;
// when decrypting with `pad`, malformed padding throws as well.
Bytes Crypt(KvCipherAlgId alg, ByteSpan key, ByteSpan iv, ByteSpan data, bool pad, bool encrypt) {
    static const std::map<KvCipherAlgId, std::string> kNames = {
        {KV_CIPHER_DES, "DES-EDE"},    {KV_CIPHER_3DES_2KEY, "DES-EDE"}, {KV_CIPHER_3DES_3KEY, "DES-EDE3"},
        {KV_CIPHER_AES128, "AES-128"}, {KV_CIPHER_AES192, "AES-192"},    {KV_CIPHER_AES256, "AES-256"},
        {KV_CIPHER_SM4, "SM4"},
    };
    // Single DES is only in the legacy provider, but it equals triple DES with one key.
    Bytes fullKey(key.begin(), key.end());
    // The 8 key bytes become 16, the length that DES-EDE takes. With both halves equal, the first
    // two of the three DES passes cancel out and one encryption remains.
    if (alg == KV_CIPHER_DES) Append(fullKey, key);

    // Only the presence of the IV picks the mode: KV_CIPHER_SM4 gives SM4-ECB without one and
    // SM4-CBC with one. An IV that is given must be one block long, since its length is not passed
    // on.
    const std::string name = kNames.at(alg) + (iv.empty() ? "-ECB" : "-CBC");
    const Owned<EVP_CIPHER, EVP_CIPHER_free> cipher(EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr));
    const Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> ctx(EVP_CIPHER_CTX_new());
    // EVP_CipherInit_ex gets no key length and reads as many bytes as the cipher wants. This check
    // makes a 16-byte key for KV_CIPHER_3DES_3KEY, which needs 24, throw instead of being read
    // past its end.
    Require(cipher && EVP_CIPHER_get_key_length(cipher.get()) == Length(fullKey), "cipher key");
    Require(EVP_CipherInit_ex(ctx.get(), cipher.get(), nullptr, fullKey.data(), iv.data(), encrypt) == 1, "cipher");
    // Padding is on by default, so it has to be switched explicitly in both cases.
    EVP_CIPHER_CTX_set_padding(ctx.get(), pad);

    // Padding adds at most one block: 16 bytes under AES become 32. The room for a further block
    // covers that, and the resize below cuts the rest.
    Bytes out(data.size() + EVP_MAX_BLOCK_LENGTH);
    int head = 0;
    int tail = 0;
    Require(EVP_CipherUpdate(ctx.get(), out.data(), &head, data.data(), Length(data)) == 1, "cipher update");
    // The last block goes behind the `head` bytes that the update has already written.
    Require(EVP_CipherFinal_ex(ctx.get(), out.data() + head, &tail) == 1, "cipher final");
    out.resize(static_cast<size_t>(head) + static_cast<size_t>(tail));
    return out;
}

// libcrypto speaks SM2 signatures and ciphertexts in DER.

Bytes Sm2SignatureToDer(ByteSpan raw) {
    const Owned<ECDSA_SIG, ECDSA_SIG_free> signature(ECDSA_SIG_new());
    const size_t half = raw.size() / 2;
    // The signature takes ownership of both numbers, hence release(); otherwise they would be
    // freed twice.
    ECDSA_SIG_set0(signature.get(), Number(raw.first(half)).release(), Number(raw.subspan(half)).release());
    return ToDer(signature.get(), i2d_ECDSA_SIG);
}

Bytes Sm2SignatureFromDer(ByteSpan der) {
    const u8* cursor = der.data();
    const Owned<ECDSA_SIG, ECDSA_SIG_free> signature(d2i_ECDSA_SIG(nullptr, &cursor, Length(der)));
    Require(signature != nullptr, "signature");
    Bytes raw;
    // DER drops leading zeros, so each half is padded back to its full width. The numbers still
    // belong to `signature`.
    AppendNumber(raw, ECDSA_SIG_get0_r(signature.get()), kCoordinate);
    AppendNumber(raw, ECDSA_SIG_get0_s(signature.get()), kCoordinate);
    return raw;
}

// Frees the elements along with the stack; freeing the stack alone would leak them.
void FreeSequence(ASN1_SEQUENCE_ANY* sequence) {
    sk_ASN1_TYPE_pop_free(sequence, ASN1_TYPE_free);
}
using Sequence = Owned<ASN1_SEQUENCE_ANY, FreeSequence>;

// Builds a SEQUENCE of two INTEGERs and two OCTET STRINGs: x from bytes 0 to 31, y from 32 to 63,
// the hash from 64 to 95, and the encrypted text from 96 on. The input must have at least those 96
// bytes, which Decrypt checks.
Bytes Sm2CiphertextToDer(ByteSpan raw) {
    const Sequence sequence(sk_ASN1_TYPE_new_null());
    // Ownership moves inwards: the element takes `value`, and the stack takes the element, so
    // freeing `sequence` frees everything.
    const auto push = [&](int type, ASN1_STRING* value) {
        ASN1_TYPE* element = ASN1_TYPE_new();
        ASN1_TYPE_set(element, type, value);
        sk_ASN1_TYPE_push(sequence.get(), element);
    };
    for (const ByteSpan coordinate : {raw.first(kCoordinate), raw.subspan(kCoordinate, kCoordinate)}) {
        push(V_ASN1_INTEGER, BN_to_ASN1_INTEGER(Number(coordinate).get(), nullptr));
    }
    for (const ByteSpan part : {raw.subspan(kPoint, kSm3Size), raw.subspan(kPoint + kSm3Size)}) {
        ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(octets, part.data(), Length(part));
        push(V_ASN1_OCTET_STRING, octets);
    }
    return ToDer(sequence.get(), i2d_ASN1_SEQUENCE_ANY);
}

// Appends the elements in the order in which they stand, which is already C1 || C3 || C2.
Bytes Sm2CiphertextFromDer(ByteSpan der) {
    const u8* cursor = der.data();
    const Sequence sequence(d2i_ASN1_SEQUENCE_ANY(nullptr, &cursor, Length(der)));
    Require(sequence != nullptr, "ciphertext");
    Bytes raw;
    for (int i = 0; i < sk_ASN1_TYPE_num(sequence.get()); ++i) {
        const ASN1_TYPE* element = sk_ASN1_TYPE_value(sequence.get(), i);
        const ASN1_STRING* value = element->value.asn1_string;
        const ByteSpan bytes(value->data, static_cast<size_t>(value->length));
        // An INTEGER holds no leading zeros. If x has only 31 bytes, the resize adds one zero byte
        // in front of it; without that, everything after it would shift.
        if (element->type == V_ASN1_INTEGER) raw.resize(raw.size() + kCoordinate - bytes.size());
        Append(raw, bytes);
    }
    return raw;
}

// The caller owns the result. A failure at any step leaves `key` null, which the ReferenceKey
// constructor refuses.
EVP_PKEY* KeyFromParameters(const char* type, OSSL_PARAM_BLD* builder) {
    const Owned<OSSL_PARAM, OSSL_PARAM_free> parameters(OSSL_PARAM_BLD_to_param(builder));
    const KeyContext ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(ctx.get());
    EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, parameters.get());
    return key;
}

EVP_PKEY* RsaPublicKey(ByteSpan modulus, ByteSpan exponent) {
    const Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> builder(OSSL_PARAM_BLD_new());
    // The builder keeps only pointers to the numbers until KeyFromParameters converts it, so `n`
    // and `e` must live until then.
    const BigNumber n = Number(modulus);
    const BigNumber e = Number(exponent);
    OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get());
    OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get());
    return KeyFromParameters("RSA", builder.get());
}

EVP_PKEY* Sm2PublicKey(ByteSpan x, ByteSpan y) {
    // The encoded point is 04 || x || y, 65 bytes in all. Like the numbers above, `point` must
    // outlive the conversion.
    Bytes point = {POINT_CONVERSION_UNCOMPRESSED};
    Append(point, x);
    Append(point, y);
    const Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> builder(OSSL_PARAM_BLD_new());
    OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    return KeyFromParameters("SM2", builder.get());
}

EVP_PKEY* PublicKey(const KvKeyRecord& record) {
    if (record.keyType == KV_KEY_SM2) return Sm2PublicKey(record.sm2.x, record.sm2.y);
    // The lengths come from the record, so they are bounded before they become spans over its
    // arrays. Any key type other than SM2 or RSA throws here too.
    Require(record.keyType == KV_KEY_RSA && std::max(record.keyLen, record.rsa.eLen) <= KV_RSA_MAX_BYTES, "key record");
    return RsaPublicKey({record.rsa.n, record.keyLen}, {record.rsa.e, record.rsa.eLen});
}

// For RSA, setting the digest makes libcrypto put a DigestInfo around the hash; with KV_HASH_RAW
// the bytes are padded as they are. For SM2 `alg` has no effect. RSA padding stays at libcrypto's
// default, PKCS #1 v1.5.
KeyContext StartOperation(EVP_PKEY* key, int (*init)(EVP_PKEY_CTX*), KvHashAlgId alg = KV_HASH_RAW) {
    KeyContext ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    Require(init(ctx.get()) == 1, "start of an operation");
    if (alg != KV_HASH_RAW && EVP_PKEY_is_a(key, "RSA")) {
        Require(EVP_PKEY_CTX_set_signature_md(ctx.get(), DigestOf(alg)) == 1, "signature digest");
    }
    return ctx;
}

// `init` is EVP_DigestSignInit or EVP_DigestVerifyInit, which have the same signature. `keyCtx`
// belongs to the digest context and must not be freed.
DigestContext StartMessage(EVP_PKEY* key, decltype(EVP_DigestSignInit)* init, KvHashAlgId alg, std::string_view sm2Id) {
    DigestContext ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* keyCtx = nullptr;
    Require(init(ctx.get(), &keyCtx, DigestOf(alg), nullptr, key) == 1, "start of a message");
    // The id has to be set before any message bytes go in, because the Z value made from it is
    // hashed first.
    if (EVP_PKEY_is_a(key, "SM2")) {
        Require(EVP_PKEY_CTX_set1_id(keyCtx, sm2Id.data(), static_cast<int>(sm2Id.size())) == 1, "signer id");
    }
    return ctx;
}

void SetCommonName(X509_NAME* name, const std::string& text) {
    // The -1 appends the entry at the end of the name, and the 0 gives it a component of its own.
    Require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, TextBytes(text).data(), Length(TextBytes(text)), -1,
                                       0) == 1,
            "name");
}

}  // namespace

Bytes ReferenceDigest(KvHashAlgId alg, ByteSpan data) {
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned size = 0;
    Require(EVP_Digest(data.data(), data.size(), digest.data(), &size, DigestOf(alg), nullptr) == 1, "digest");
    digest.resize(size);
    return digest;
}

Bytes ReferenceDigestInfo(KvHashAlgId alg, ByteSpan digest) {
    const Owned<X509_SIG, X509_SIG_free> info(X509_SIG_new());
    Require(info != nullptr, "DigestInfo");
    X509_ALGOR* algorithm = nullptr;
    ASN1_OCTET_STRING* octets = nullptr;
    // Both pointers lead into `info`, so filling them in changes it in place, and they are freed
    // with it.
    X509_SIG_getm(info.get(), &algorithm, &octets);
    Require(X509_ALGOR_set0(algorithm, OBJ_nid2obj(EVP_MD_get_type(DigestOf(alg))), V_ASN1_NULL, nullptr) == 1 &&
                ASN1_OCTET_STRING_set(octets, digest.data(), static_cast<int>(digest.size())) == 1,
            "DigestInfo");
    return ToDer(info.get(), i2d_X509_SIG);
}

Bytes ReadPemCertificate(const std::string& file) {
    const Owned<BIO, BIO_free> bio(BIO_new_file(file.c_str(), "r"));
    // A file that cannot be opened and one that holds no certificate both end as a null `cert`, so
    // a single check covers them.
    const Owned<X509, X509_free> cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    Require(cert != nullptr, "certificate file");
    return ToDer(cert.get(), i2d_X509);
}

Bytes ReferenceEncrypt(KvCipherAlgId alg, ByteSpan key, ByteSpan iv, ByteSpan data, bool pad) {
    return Crypt(alg, key, iv, data, pad, true);
}

Bytes ReferenceDecrypt(KvCipherAlgId alg, ByteSpan key, ByteSpan iv, ByteSpan data, bool pad) {
    return Crypt(alg, key, iv, data, pad, false);
}

Bytes Sm2HashLast(ByteSpan c1c3c2) {
    Require(c1c3c2.size() >= kPoint + kSm3Size, "short ciphertext");
    Bytes out(c1c3c2.begin(), c1c3c2.end());
    // With 100 bytes, the 32 of the hash move from offset 64 to 68, and the 4 of encrypted text
    // from 96 to 64. With exactly 96 bytes nothing moves.
    std::rotate(out.begin() + kPoint, out.begin() + kPoint + kSm3Size, out.end());
    return out;
}

Bytes Sm2HashFirst(ByteSpan c1c2c3) {
    Require(c1c2c3.size() >= kPoint + kSm3Size, "short ciphertext");
    Bytes out(c1c2c3.begin(), c1c2c3.end());
    // The opposite rotation: in 100 bytes, the hash at offset 68 returns to 64 and the text moves
    // behind it.
    std::rotate(out.begin() + kPoint, out.end() - kSm3Size, out.end());
    return out;
}

SlotEnvelopeRecord ReferenceEnvelope::Record() const {
    return {wrapKind, sizeClass, wrappedKey.data(), Size32(wrappedKey), encryptedKey.data(), Size32(encryptedKey)};
}

// Takes ownership of `key`. Copies of a ReferenceKey share the one EVP_PKEY, which goes with the
// last of them.
ReferenceKey::ReferenceKey(EVP_PKEY* key) : key_(key, EVP_PKEY_free) {
    Require(key != nullptr, "key");
}

ReferenceKey::ReferenceKey(const KvKeyRecord& record) : ReferenceKey(PublicKey(record)) {}

// A different `variant` gives another pair of the same size. Certificate signs with Rsa(1024), so
// a test that uses that key as well has the authority's own key.
ReferenceKey ReferenceKey::Rsa(u32 bits, u32 variant) {
    // Never destroyed: libcrypto may have shut down by then.
    static auto* made = new std::map<std::pair<u32, u32>, ReferenceKey>;
    const std::pair which(bits, variant);
    if (!made->contains(which)) {
        // The size is read as a variadic size_t, so a plain u32 would have the wrong width on
        // 64-bit systems. If generation fails, the constructor throws before anything is stored.
        made->emplace(which, ReferenceKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{bits})));
    }
    return made->at(which);
}

// Makes a new pair on each call, unlike Rsa; keep the object if the same key is needed again.
ReferenceKey ReferenceKey::Sm2() {
    const KeyContext ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY* key = nullptr;
    EVP_PKEY_keygen_init(ctx.get());
    EVP_PKEY_keygen(ctx.get(), &key);
    return ReferenceKey(key);
}

ReferenceKey ReferenceKey::RsaPublic(ByteSpan modulus, u32 exponent) {
    // Big-endian: 65537 becomes 00 01 00 01, and the leading zero does not change the number.
    const Bytes e = {static_cast<u8>(exponent >> 24), static_cast<u8>(exponent >> 16), static_cast<u8>(exponent >> 8),
                     static_cast<u8>(exponent)};
    return ReferenceKey(RsaPublicKey(modulus, e));
}

ReferenceKey ReferenceKey::Sm2Public(ByteSpan x, ByteSpan y) {
    return ReferenceKey(Sm2PublicKey(x, y));
}

bool ReferenceKey::IsRsa() const {
    return EVP_PKEY_is_a(key_.get(), "RSA") == 1;
}

// RSA lengths are in bytes, so a 2048-bit key has a keyLen of 256. For SM2, EVP_PKEY_get_size
// would give the size of a DER signature, so the coordinate's width is used instead.
KvKeyRecord ReferenceKey::PublicRecord() const {
    KvKeyRecord record{};
    if (IsRsa()) {
        record.keyType = KV_KEY_RSA;
        record.keyLen = static_cast<u32>(EVP_PKEY_get_size(key_.get()));
        // Fixed at 4 bytes, with 65537 stored as 00 01 00 01; an exponent over 32 bits would
        // throw.
        record.rsa.eLen = 4;
        ExportParameter(key_.get(), OSSL_PKEY_PARAM_RSA_N, record.rsa.n, record.keyLen);
        ExportParameter(key_.get(), OSSL_PKEY_PARAM_RSA_E, record.rsa.e, record.rsa.eLen);
    } else {
        record.keyType = KV_KEY_SM2;
        record.keyLen = kCoordinate;
        ExportParameter(key_.get(), OSSL_PKEY_PARAM_EC_PUB_X, record.sm2.x, kCoordinate);
        ExportParameter(key_.get(), OSSL_PKEY_PARAM_EC_PUB_Y, record.sm2.y, kCoordinate);
    }
    return record;
}

// Throws for a key that was made from public parts only.
KvKeyRecord ReferenceKey::PrivateRecord() const {
    KvKeyRecord record = PublicRecord();
    if (!IsRsa()) {
        ExportParameter(key_.get(), OSSL_PKEY_PARAM_PRIV_KEY, record.sm2.d, kCoordinate);
        return record;
    }
    // The primes and the values derived from them are half as long as the modulus: 128 bytes each
    // for 2048 bits.
    const size_t half = record.keyLen / 2;
    ExportParameter(key_.get(), OSSL_PKEY_PARAM_RSA_D, record.rsa.d, record.keyLen);
    ExportParameter(key_.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, record.rsa.p, half);
    ExportParameter(key_.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, record.rsa.q, half);
    ExportParameter(key_.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, record.rsa.dP, half);
    ExportParameter(key_.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, record.rsa.dQ, half);
    ExportParameter(key_.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, record.rsa.qInv, half);
    return record;
}

Bytes ReferenceKey::PrivateBytes() const {
    if (IsRsa()) return ToDer(key_.get(), i2d_PrivateKey);
    // Going through the record keeps the scalar's leading zeros, so its length does not vary.
    const KvKeyRecord record = PrivateRecord();
    return {std::begin(record.sm2.d), std::end(record.sm2.d)};
}

// With RSA, the digest must have the length that belongs to `alg`. With SM2 the bytes are signed
// as they are, so they must already include the Z value.
Bytes ReferenceKey::SignDigest(KvHashAlgId alg, ByteSpan digest) const {
    const KeyContext ctx = StartOperation(key_.get(), EVP_PKEY_sign_init, alg);
    Bytes signature(kRoom);
    size_t size = signature.size();
    Require(EVP_PKEY_sign(ctx.get(), signature.data(), &size, digest.data(), digest.size()) == 1, "sign");
    signature.resize(size);
    return IsRsa() ? signature : Sm2SignatureFromDer(signature);
}

bool ReferenceKey::VerifiesDigest(KvHashAlgId alg, ByteSpan digest, ByteSpan signature) const {
    // Checked first, because the conversion to DER would split a signature of a wrong length into
    // two wrong numbers.
    if (!IsRsa() && signature.size() != kPoint) return false;
    const Bytes encoded = IsRsa() ? Bytes(signature.begin(), signature.end()) : Sm2SignatureToDer(signature);
    const KeyContext ctx = StartOperation(key_.get(), EVP_PKEY_verify_init, alg);
    return EVP_PKEY_verify(ctx.get(), encoded.data(), encoded.size(), digest.data(), digest.size()) == 1;
}

// KV_HASH_RAW throws here, since a message needs a real digest. RSA ignores `sm2Id`.
Bytes ReferenceKey::SignMessage(KvHashAlgId alg, ByteSpan message, std::string_view sm2Id) const {
    const DigestContext ctx = StartMessage(key_.get(), EVP_DigestSignInit, alg, sm2Id);
    Bytes signature(kRoom);
    size_t size = signature.size();
    Require(EVP_DigestSign(ctx.get(), signature.data(), &size, message.data(), message.size()) == 1, "sign");
    signature.resize(size);
    return IsRsa() ? signature : Sm2SignatureFromDer(signature);
}

bool ReferenceKey::VerifiesMessage(KvHashAlgId alg, ByteSpan message, ByteSpan signature,
                                   std::string_view sm2Id) const {
    if (!IsRsa() && signature.size() != kPoint) return false;
    const Bytes encoded = IsRsa() ? Bytes(signature.begin(), signature.end()) : Sm2SignatureToDer(signature);
    const DigestContext ctx = StartMessage(key_.get(), EVP_DigestVerifyInit, alg, sm2Id);
    return EVP_DigestVerify(ctx.get(), encoded.data(), encoded.size(), message.data(), message.size()) == 1;
}

Bytes ReferenceKey::Encrypt(ByteSpan message) const {
    const KeyContext ctx = StartOperation(key_.get(), EVP_PKEY_encrypt_init);
    // RSA output is as long as the modulus; SM2 adds a point, a hash and the DER around them.
    Bytes out(message.size() + kRoom);
    size_t size = out.size();
    Require(EVP_PKEY_encrypt(ctx.get(), out.data(), &size, message.data(), message.size()) == 1, "encrypt");
    out.resize(size);
    return IsRsa() ? out : Sm2CiphertextFromDer(out);
}

std::optional<Bytes> ReferenceKey::Decrypt(ByteSpan ciphertext) const {
    // An SM2 ciphertext of 96 bytes or fewer has no encrypted text, and shorter ones would break
    // the fixed offsets used in the conversion.
    if (!IsRsa() && ciphertext.size() <= kPoint + kSm3Size) return std::nullopt;
    const Bytes encoded = IsRsa() ? Bytes(ciphertext.begin(), ciphertext.end()) : Sm2CiphertextToDer(ciphertext);
    const KeyContext ctx = StartOperation(key_.get(), EVP_PKEY_decrypt_init);
    Bytes out(encoded.size() + kRoom);
    size_t size = out.size();
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &size, encoded.data(), encoded.size()) != 1) return std::nullopt;
    out.resize(size);
    return out;
}

ReferenceEnvelope ReferenceKey::Envelope(const ReferenceKey& recipient, u32 wrapKind) const {
    static const std::map<u32, u32> kSizeClasses = {{kCoordinate, SLOT_ENVELOPE_SM2},
                                                    {128, SLOT_ENVELOPE_RSA1024},
                                                    {256, SLOT_ENVELOPE_RSA2048},
                                                    {512, SLOT_ENVELOPE_RSA4096}};
    // Looked up by length in bytes, so a 3072-bit RSA key, at 384, throws std::out_of_range.
    const u32 sizeClass = kSizeClasses.at(PublicRecord().keyLen);
    // The recipient's key must take the whole private key at once. A 2048-bit RSA recipient holds
    // at most 245 bytes: enough for a 32-byte SM2 scalar, but not for the DER of an RSA key, which
    // throws.
    if (wrapKind == SLOT_ENVELOPE_DIRECT) return {wrapKind, sizeClass, {}, recipient.Encrypt(PrivateBytes())};

    const bool sm4 = wrapKind == SLOT_ENVELOPE_SM4;
    // Any kind other than direct or SM4 is wrapped with three-key triple DES, hence 24 bytes.
    Bytes key(sm4 ? 16 : 24);
    Require(RAND_bytes(key.data(), Length(key)) == 1, "random");
    // An SM2 scalar of 32 bytes fills whole blocks of either cipher and goes unpadded; the DER of
    // an RSA key can have any length and needs padding. The empty IV selects ECB.
    return {wrapKind, sizeClass, recipient.Encrypt(key),
            ReferenceEncrypt(sm4 ? KV_CIPHER_SM4 : KV_CIPHER_3DES_3KEY, key, {}, PrivateBytes(), IsRsa())};
}

Bytes ReferenceKey::Certificate(const ReferenceCertFields& fields) const {
    const Owned<X509, X509_free> cert(X509_new());
    X509_set_version(cert.get(), X509_VERSION_3);
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), fields.serial);
    SetCommonName(X509_get_subject_name(cert.get()), fields.subject);
    SetCommonName(X509_get_issuer_name(cert.get()), fields.issuer);
    // Takes the four-digit year form; dates up to 2049 are stored as UTCTime, so 20250101000000Z
    // becomes 250101000000Z.
    Require(ASN1_TIME_set_string_X509(X509_getm_notBefore(cert.get()), fields.notBefore.c_str()) == 1, "notBefore");
    Require(ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), fields.notAfter.c_str()) == 1, "notAfter");
    Require(X509_set_pubkey(cert.get(), key_.get()) == 1, "public key");
    const Owned<X509_EXTENSION, X509_EXTENSION_free> usage(
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, fields.keyUsage.c_str()));
    // The certificate gets a copy of the extension, so `usage` still frees its own.
    Require(usage && X509_add_ext(cert.get(), usage.get(), -1) == 1, "key usage");

    // An SM2 authority is new for each certificate and its public key is not handed out, so only
    // the issuer's name can be compared.
    const ReferenceKey authority = IsRsa() ? Rsa(1024) : Sm2();
    const DigestContext ctx =
        StartMessage(authority.key_.get(), EVP_DigestSignInit, IsRsa() ? KV_HASH_SHA256 : KV_HASH_SM3, kDefaultSm2Id);
    // Signing comes last because the signature covers all the fields above. Success is the
    // signature's size, not 1.
    Require(X509_sign_ctx(cert.get(), ctx.get()) > 0, "sign the certificate");
    return ToDer(cert.get(), i2d_X509);
}

bool ReferenceKey::IsTheKeyOf(ByteSpan certificate) const {
    const unsigned char* der = certificate.data();
    const Owned<X509, X509_free> cert(d2i_X509(nullptr, &der, Length(certificate)));
    const EVP_PKEY* carried = cert ? X509_get0_pubkey(cert.get()) : nullptr;
    // Compares the public parts only. EVP_PKEY_eq answers with a negative number for keys of
    // different types, so only 1 counts as equal.
    return carried && EVP_PKEY_eq(carried, key_.get()) == 1;
}

bool ReferenceKey::IsCertificate(ByteSpan bytes) {
    const unsigned char* der = bytes.data();
    // Bytes that follow a complete certificate do not matter, since d2i_X509 stops at its end.
    return Owned<X509, X509_free>(d2i_X509(nullptr, &der, Length(bytes))) != nullptr;
}
