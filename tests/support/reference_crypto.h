// Cryptography by libcrypto alone, against which tests check what the library and the simulated key produce.
// Keys, signatures and ciphertexts have the library's own forms. A step that libcrypto refuses throws, which fails the
// test; a check that can rightly fail answers false or nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <kvtoken/keys.h>
#include <kvtoken/token_objects.h>

#include "common/types.h"

struct evp_pkey_st;

Bytes ReferenceDigest(KvHashAlgId alg, ByteSpan data);
// The DigestInfo of RFC 8017 that holds `digest`, with the hash named by its OID and a NULL parameter.
Bytes ReferenceDigestInfo(KvHashAlgId alg, ByteSpan digest);

// CBC when there is an IV, else ECB. `pad` adds or removes PKCS #5 padding.
Bytes ReferenceEncrypt(KvCipherAlgId alg, ByteSpan key, ByteSpan iv, ByteSpan data, bool pad);
Bytes ReferenceDecrypt(KvCipherAlgId alg, ByteSpan key, ByteSpan iv, ByteSpan data, bool pad);

// The DER of the first certificate in a PEM file.
Bytes ReadPemCertificate(const std::string& file);

// Turn an SM2 ciphertext C1 || C3 || C2 into C1 || C2 || C3, and back.
Bytes Sm2HashLast(ByteSpan c1c3c2);
Bytes Sm2HashFirst(ByteSpan c1c2c3);

// A private key, encrypted in ECB mode under a symmetric key that is in turn encrypted with a public key.
struct ReferenceEnvelope {
    u32 wrapKind;
    u32 sizeClass;
    Bytes wrappedKey;
    Bytes encryptedKey;

    // Points into this object.
    [[nodiscard]] SlotEnvelopeRecord Record() const;
};

struct ReferenceCertFields {
    std::string subject = "Customer";  // common names
    std::string issuer = "Test CA";
    u32 serial = 1;
    std::string notBefore = "20250101000000Z";
    std::string notAfter = "20350101000000Z";
    std::string keyUsage = "digitalSignature";
};

// An RSA or SM2 key. Signatures are PKCS #1 v1.5 or r || s; ciphertexts are PKCS #1 v1.5 or C1 || C3 || C2.
class ReferenceKey {
public:
    static constexpr std::string_view kDefaultSm2Id = "1234567812345678";

    // Generating is slow under emulation, so the same arguments give the same pair all through a process.
    static ReferenceKey Rsa(u32 bits, u32 variant = 0);
    static ReferenceKey Sm2();

    // Public keys.
    explicit ReferenceKey(const KvKeyRecord& record);
    static ReferenceKey RsaPublic(ByteSpan modulus, u32 exponent = 65537);
    static ReferenceKey Sm2Public(ByteSpan x, ByteSpan y);

    [[nodiscard]] bool IsRsa() const;
    [[nodiscard]] KvKeyRecord PublicRecord() const;
    [[nodiscard]] KvKeyRecord PrivateRecord() const;
    // A DER RSAPrivateKey, or the 32 bytes of an SM2 scalar.
    [[nodiscard]] Bytes PrivateBytes() const;

    // KV_HASH_RAW signs the bytes without a DigestInfo.
    [[nodiscard]] Bytes SignDigest(KvHashAlgId alg, ByteSpan digest) const;
    [[nodiscard]] bool VerifiesDigest(KvHashAlgId alg, ByteSpan digest, ByteSpan signature) const;
    // An SM2 key hashes the Z value of `sm2Id` before the message.
    [[nodiscard]] Bytes SignMessage(KvHashAlgId alg, ByteSpan message, std::string_view sm2Id = kDefaultSm2Id) const;
    [[nodiscard]] bool VerifiesMessage(KvHashAlgId alg, ByteSpan message, ByteSpan signature,
                                       std::string_view sm2Id = kDefaultSm2Id) const;

    [[nodiscard]] Bytes Encrypt(ByteSpan message) const;
    [[nodiscard]] std::optional<Bytes> Decrypt(ByteSpan ciphertext) const;

    // This private key, for the holder of `recipient`. `wrapKind` is a SLOT_ENVELOPE_* cipher.
    [[nodiscard]] ReferenceEnvelope Envelope(const ReferenceKey& recipient, u32 wrapKind) const;
    // A DER X.509 v3 certificate for this public key, signed by a test authority with a key of the same algorithm.
    [[nodiscard]] Bytes Certificate(const ReferenceCertFields& fields = {}) const;
    // Whether a DER certificate carries this public key; false for bytes that are no certificate.
    [[nodiscard]] bool IsTheKeyOf(ByteSpan certificate) const;
    [[nodiscard]] static bool IsCertificate(ByteSpan bytes);

private:
    explicit ReferenceKey(evp_pkey_st* key);

    std::shared_ptr<evp_pkey_st> key_;
};
