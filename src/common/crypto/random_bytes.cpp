#include "common/crypto/random_bytes.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "common/byte_cursor.h"
#include "common/crypto/libcrypto.h"
#include "common/os/system.h"
#include "common/secret.h"

namespace {

constexpr u32 kSeedSize = 48;
constexpr u32 kSeedDrawnSize = 32;

void StirGenerator() {
    SecretArray<kSeedSize> seed;
    ByteWriter(seed)
        .U32Be(static_cast<u32>(KvGetTickCountMs()))
        .U32Be(KvGetCurrentProcessId())
        .U32Be(KvGetCurrentThreadId());
    // A generator that fails is reported by the draw that follows.
    if (RAND_bytes(&seed[kSeedSize - kSeedDrawnSize], kSeedDrawnSize) != 1) return;
    // Into this thread's generator, with no credit as entropy. RAND_add would go to the system for new entropy as well,
    // and so load and unload a CryptoAPI provider for every handle and nonce.
    if (EVP_RAND_CTX* generator = RAND_get0_public(nullptr)) {
        EVP_RAND_reseed(generator, /*prediction_resistance=*/0, nullptr, 0, seed.data(), kSeedSize);
    }
}

u32 Draw(u8* buf, u32 len, bool seeded) {
    if (!buf || len == 0) return KV_E_INVALID_PARAM;
    const LibcryptoScope scope;
    if (seeded) StirGenerator();
    if (RAND_bytes_ex(nullptr, buf, len, 0) == 1) return 0;
    KvSecureZero(buf, len);
    return KV_E_RANDOM_FAILED;
}

}  // namespace

u32 KvRandomBytes(u8* buf, u32 len) {
    return Draw(buf, len, /*seeded=*/false);
}

u32 KvRandomBytesSeeded(u8* buf, u32 len) {
    return Draw(buf, len, /*seeded=*/true);
}
