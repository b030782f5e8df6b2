// Ownership of libcrypto's objects, and its big numbers as bytes. Whatever libcrypto turns down is refused with 6A80.
#pragma once

#include <openssl/bn.h>

#include <memory>

#include "sim/card/bytes.h"
#include "sim/card/status.h"

namespace sim::chip {

// Takes a libcrypto result, of which 1 is success.
void Check(int result);

template <class T>
using Owned = std::unique_ptr<T, void (*)(T*)>;

template <class T>
Owned<T> Own(T* object, void (*release)(T*)) {
    Check(object != nullptr);
    return {object, release};
}

using Number = Owned<BIGNUM>;

Number NewNumber();
Number ToNumber(ByteView bigEndian);
Number HexNumber(const char* digits);
Bytes ToBytes(const BIGNUM* number, size_t width);
Owned<BN_CTX> NewScratch();

Bytes RandomBytes(size_t count);

}  // namespace sim::chip
