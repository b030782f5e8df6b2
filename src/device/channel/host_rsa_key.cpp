#include "device/channel/host_rsa_key.h"

#include <climits>

#include "common/crypto/rsa.h"

u32 HostRsaKey::Generate() {
    auto exponent = kRsaDefaultExponent;
    SecretArray<kRsaBlockSize> d;
    return KvRsaGenerateKey(kRsaBlockSize * CHAR_BIT, modulus_.data(), exponent.data(), d.data(), p_.data(), q_.data(),
                            dP_.data(), dQ_.data(), qInv_.data());
}

u32 HostRsaKey::Decrypt(const RsaBlock& block, RsaSessionBlock& out) const {
    return KvRsaPrivateRaw(kRsaBlockSize, modulus_.data(), p_.data(), q_.data(), dP_.data(), dQ_.data(), qInv_.data(),
                           block.data(), MutableBytesOf(out).data());
}
