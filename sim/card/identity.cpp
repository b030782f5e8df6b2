/*
 * Derives the card's SM2 and RSA keys and signs a certificate for each with an issuer root. The
 * SM2 key follows from the serial alone, while the RSA path takes no serial. With `foreignIssuer`
 * a different root signs, but the card's own keys stay the same.
 */
#include "sim/card/identity.h"

#include "development_issuer.h"
#include "sim/card/crypto/digest.h"
#include "sim/card/crypto/rsa_stock.h"
#include "sim/card/wire.h"

namespace sim::chip {
namespace {

constexpr uint8_t kSha1DigestInfo[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                       0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
constexpr size_t kCertifiedModulusBytes = 82;

// The same key in every run, with nothing to store.
Sm2Key DerivedKey(ByteView seed) {
    return Sm2Key(Digest(EVP_sm3(), seed));
}

}  // namespace

Sm2Identity CertifySm2(uint32_t serial, bool foreignIssuer) {
    const Sm2Key root = foreignIssuer ? DerivedKey(TextBytes("another issuer"))
                                      : Sm2Key(ToBytes(HexNumber(kIssuerSm2Scalar).get(), kSm2Size));
    const Bytes deviceData = BigEndian(serial, 4);
    const Sm2Key key = DerivedKey(deviceData);
    const Bytes body = Join({deviceData, key.Point()});
    return {key, Join({body, root.Sign(Digest(EVP_sm3(), body))})};
}

RsaIdentity CertifyRsa(bool foreignIssuer) {
    const RsaKey root = foreignIssuer ? ForeignRootRsaKey() : RsaKey::FromPrimes(kIssuerRsaP, kIssuerRsaQ);
    const RsaKey key = DeviceRsaKey();
    const Bytes modulus = key.Modulus();
    Reader parts(modulus);
    // The body takes 15 + 20 + 82 = 117 bytes, the most that PKCS #1 v1.5 signature padding leaves
    // in a 128-byte block. The reader then stands at byte 82 of the modulus, so `Rest` yields
    // exactly what the certificate lacks.
    const Bytes body = Join({kSha1DigestInfo, Digest(EVP_sha1(), modulus), parts.Take(kCertifiedModulusBytes)});
    // No hash is named, because the body already begins with its own DigestInfo.
    return {key, root.Sign(nullptr, body), Copy(parts.Rest())};
}

}  // namespace sim::chip
