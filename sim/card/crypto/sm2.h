// SM2 (GB/T 32918). Points are x and y, signatures r and s, 32 bytes each.
#pragma once

#include "sim/card/bytes.h"
#include "sim/card/options.h"

namespace sim::chip {

constexpr size_t kSm2Size = 32;
constexpr size_t kSm2PointSize = 2 * kSm2Size;
constexpr size_t kSm2Overhead = kSm2PointSize + kSm2Size;  // C1 and C3

class Sm2Key {
public:
    explicit Sm2Key(ByteView scalar);
    static Sm2Key Generate();

    const Bytes& Scalar() const { return scalar_; }
    const Bytes& Point() const { return point_; }

    Bytes Sign(ByteView digest) const;
    Bytes Decrypt(ByteView ciphertext, Sm2Order order) const;
    // The secret from which the key stream of a ciphertext that begins with `c1` is derived.
    Bytes SharedPoint(ByteView c1) const;

private:
    Bytes scalar_;
    Bytes point_;
};

Bytes Sm2Encrypt(ByteView point, ByteView plaintext);  // C1, C3, C2
Bytes Sm2Z(ByteView id, ByteView point);
// `count` bytes of the key derivation function's output, from `offset` on.
Bytes Sm2Kdf(ByteView secret, size_t offset, size_t count);

// One side of a key agreement, and what it is told of the other.
struct Sm2Party {
    Sm2Key key;
    Sm2Key temporary;
    Bytes id;
};
struct Sm2Peer {
    ByteView point;
    ByteView temporary;
    ByteView id;
};
enum class Sm2Role { Sponsor, Responder };

Bytes Sm2Agree(const Sm2Party& own, Sm2Role role, const Sm2Peer& peer, size_t keySize);

}  // namespace sim::chip
