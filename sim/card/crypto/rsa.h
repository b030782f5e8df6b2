// RSA keys and operations (RFC 8017).
#pragma once

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "sim/card/crypto/libcrypto.h"

namespace sim::chip {

class RsaKey {
public:
    static constexpr size_t kExponentSize = 4;
    static constexpr size_t kCrtPartCount = 5;

    // These three make keys with the public exponent 65537.
    static RsaKey Generate(size_t size);
    static RsaKey FromPrimes(const char* hexP, const char* hexQ);
    static RsaKey FromModulus(ByteView modulus);
    // p, q, dP, dQ and qInv, each of half the modulus's size. They must agree with each other.
    static RsaKey FromCrtParts(ByteView parts);
    // An RSAPrivateKey whose numbers agree with each other. Padding may follow it.
    static RsaKey FromDer(ByteView der);

    size_t Size() const;  // of the modulus, in bytes
    Bytes Modulus() const;
    Bytes Exponent() const;
    Bytes CrtParts() const;

    Bytes PublicOperation(ByteView block) const;
    Bytes PrivateOperation(ByteView block) const;
    // With PKCS #1 v1.5 padding. Without a hash, `digest` is signed as it stands.
    Bytes Sign(const EVP_MD* hash, ByteView digest) const;
    Bytes Decrypt(ByteView ciphertext) const;

private:
    using Operation = int (*)(int, const unsigned char*, unsigned char*, RSA*, int);

    RsaKey();
    static RsaKey Build(Number p, Number q, Number e);
    Bytes Apply(Operation operation, int padding, ByteView input) const;

    std::shared_ptr<RSA> key_;
};

}  // namespace sim::chip
