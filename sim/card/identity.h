// The card's own keys, and the issuer's certificates for them.
#pragma once

#include "sim/card/crypto/rsa.h"
#include "sim/card/crypto/sm2.h"

namespace sim::chip {

struct Sm2Identity {
    Sm2Key key;
    Bytes certificate;  // the serial, the point, and the root's signature of both
};

struct RsaIdentity {
    RsaKey key;
    Bytes certificate;  // a signature from which the modulus's hash and first bytes are recovered
    Bytes modulusTail;  // what has no room in the certificate
};

Sm2Identity CertifySm2(uint32_t serial, bool foreignIssuer);
RsaIdentity CertifyRsa(bool foreignIssuer);

}  // namespace sim::chip
