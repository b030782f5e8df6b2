#include "sim/card/crypto/cipher.h"

#include <openssl/evp.h>

#include "sim/card/crypto/libcrypto.h"
#include "sim/card/wire.h"

namespace sim::chip {
namespace {

constexpr size_t kDesSize = 8;  // of its key and of its block

const EVP_CIPHER* Method(Cipher cipher, bool chained) {
    switch (cipher) {
        case Cipher::TwoKeyDes: return chained ? EVP_des_ede_cbc() : EVP_des_ede_ecb();
        case Cipher::Des:  // only in libcrypto's legacy provider; triple DES with three equal keys is the same
        case Cipher::ThreeKeyDes: return chained ? EVP_des_ede3_cbc() : EVP_des_ede3_ecb();
        case Cipher::Aes128: return chained ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
        case Cipher::Aes192: return chained ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
        case Cipher::Aes256: return chained ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
        case Cipher::Sm4: return chained ? EVP_sm4_cbc() : EVP_sm4_ecb();
        case Cipher::Ssf33:
        case Cipher::Sm1: throw Refusal{Sw::NotSupported};
    }
    throw Refusal{Sw::WrongParameters};
}

Bytes Run(Cipher cipher, Direction direction, ByteView key, ByteView iv, ByteView data) {
    Require(key.size() == KeySize(cipher) && data.size() % BlockSize(cipher) == 0, Sw::WrongLength);
    if (data.empty()) return {};
    const Bytes fullKey = cipher == Cipher::Des ? Join({key, key, key}) : Copy(key);
    const auto context = Own(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Check(EVP_CipherInit_ex(context.get(), Method(cipher, !iv.empty()), nullptr, fullKey.data(), iv.data(),
                            direction == Direction::Encrypt));
    Check(EVP_CIPHER_CTX_set_padding(context.get(), 0));
    Bytes result(data.size());
    int written = 0;
    Check(EVP_CipherUpdate(context.get(), result.data(), &written, data.data(), static_cast<int>(data.size())));
    return result;
}

}  // namespace

size_t KeySize(Cipher cipher) {
    return cipher == Cipher::Des ? kDesSize : static_cast<size_t>(EVP_CIPHER_key_length(Method(cipher, false)));
}

size_t BlockSize(Cipher cipher) {
    return static_cast<size_t>(EVP_CIPHER_block_size(Method(cipher, false)));
}

Bytes Ecb(Cipher cipher, Direction direction, ByteView key, ByteView data) {
    return Run(cipher, direction, key, {}, data);
}

Bytes Cbc(Cipher cipher, Direction direction, ByteView key, ByteView iv, ByteView data) {
    Require(iv.size() == BlockSize(cipher), Sw::WrongLength);
    return Run(cipher, direction, key, iv, data);
}

Bytes RetailMac(ByteView key, ByteView iv, ByteView data) {
    const ByteView left = key.first(kDesSize);
    const Bytes chain = Cbc(Cipher::Des, Direction::Encrypt, left, iv, PadWithMark(data, kDesSize));
    const Bytes middle = Ecb(Cipher::Des, Direction::Decrypt, key.last(kDesSize), ByteView(chain).last(kDesSize));
    Bytes mac = Ecb(Cipher::Des, Direction::Encrypt, left, middle);
    mac.resize(kMacSize);
    return mac;
}

}  // namespace sim::chip
