#include "common/crypto/libcrypto.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace {

bool abandoned = false;

// Left to itself libcrypto cleans up from the process's exit list, and would be called there after the DLL has gone.
// This runs when the module goes instead, after the destructors of all its other static objects.
struct LibcryptoCleanup {
    ~LibcryptoCleanup() {
        if (!abandoned) OPENSSL_cleanup();
    }
};
[[gnu::init_priority(101)]] const LibcryptoCleanup kCleanupAtUnload;

}  // namespace

u32 KvLibcryptoStart() {
    // No configuration file may add code or settings to the library.
    constexpr u64 kOptions = OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS;
    return OPENSSL_init_crypto(kOptions, nullptr) == 1 ? 0 : KV_E_NO_MEMORY;
}

void KvLibcryptoAbandon() {
    abandoned = true;
}

LibcryptoScope::~LibcryptoScope() {
    OPENSSL_thread_stop();
}

u32 RandomFailureOr(u32 otherwise) {
    u8 probe = 0;
    return RAND_priv_bytes(&probe, 1) == 1 ? otherwise : KV_E_RANDOM_FAILED;
}

BigNum PublicNumber(ByteSpan bigEndian) {
    return BigNum(BN_bin2bn(bigEndian.data(), static_cast<int>(bigEndian.size()), nullptr));
}

BigNum SecretNumber(ByteSpan bigEndian) {
    BigNum number = PublicNumber(bigEndian);
    if (number) BN_set_flags(number.get(), BN_FLG_CONSTTIME);
    return number;
}

bool WriteNumber(const BIGNUM* number, MutableByteSpan out) {
    return BN_bn2binpad(number, out.data(), static_cast<int>(out.size())) >= 0;
}
