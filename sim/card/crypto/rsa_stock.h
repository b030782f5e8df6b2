// New RSA pairs without the wait for their primes, which the build has made (rsa_stock.cmake).
#pragma once

#include <vector>

#include "sim/card/crypto/rsa.h"

namespace sim::chip {

// One card's share of the stock. What it has drawn, no other card of the process gets until it is destroyed.
class RsaStock {
public:
    RsaStock() = default;
    ~RsaStock();
    RsaStock(const RsaStock&) = delete;
    RsaStock& operator=(const RsaStock&) = delete;

    // A pair with a modulus of 128, 256 or 512 bytes, generated if the stock has none left.
    RsaKey Draw(size_t size);

private:
    std::vector<const char*> drawn_;
};

// Two 1024-bit pairs that are never drawn.
RsaKey DeviceRsaKey();
RsaKey ForeignRootRsaKey();

}  // namespace sim::chip
