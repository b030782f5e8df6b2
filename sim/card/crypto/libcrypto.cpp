#include "sim/card/crypto/libcrypto.h"

#include <openssl/err.h>
#include <openssl/rand.h>

namespace sim::chip {

void Check(int result) {
    if (result == 1) return;
    ERR_clear_error();  // a test in this process may use libcrypto too
    throw Refusal{Sw::WrongData};
}

Number NewNumber() {
    return Own(BN_new(), BN_free);
}

Number ToNumber(ByteView bigEndian) {
    return Own(BN_bin2bn(bigEndian.data(), static_cast<int>(bigEndian.size()), nullptr), BN_free);
}

Number HexNumber(const char* digits) {
    BIGNUM* number = nullptr;
    BN_hex2bn(&number, digits);
    return Own(number, BN_free);
}

Bytes ToBytes(const BIGNUM* number, size_t width) {
    Bytes bytes(width);
    Check(BN_bn2binpad(number, bytes.data(), static_cast<int>(width)) >= 0);
    return bytes;
}

Owned<BN_CTX> NewScratch() {
    return Own(BN_CTX_new(), BN_CTX_free);
}

Bytes RandomBytes(size_t count) {
    Bytes bytes(count);
    Check(RAND_bytes(bytes.data(), static_cast<int>(count)));
    return bytes;
}

}  // namespace sim::chip
