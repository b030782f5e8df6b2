// How the library lives with the copy of libcrypto that is linked into it, and owners for libcrypto's numbers.
#pragma once

#include <openssl/bn.h>

#include "common/guard.h"
#include "common/types.h"

// Comes before any other use of libcrypto. There is no stop to match it: libcrypto cannot be started twice, so it is
// cleaned up when the module is unloaded.
u32 KvLibcryptoStart();
// For the end of the process: libcrypto is left as it is, instead of being cleaned up when the module goes.
void KvLibcryptoAbandon();

// Held around every use of big numbers or the generator. libcrypto keeps an error queue and two generators for each
// calling thread, and nobody tells us when an application's thread ends, so they are given back after each operation.
struct LibcryptoScope : NonCopyable {
    ~LibcryptoScope();
};

// The result for a libcrypto operation that draws random numbers and has failed: KV_E_RANDOM_FAILED when the generator
// is the cause, else `otherwise`.
u32 RandomFailureOr(u32 otherwise);

// A number that is wiped when it is freed. The functions that make one give NULL when memory is short.
using BigNum = Owned<BIGNUM, BN_clear_free>;
using BigNumCtx = Owned<BN_CTX, BN_CTX_free>;

BigNum PublicNumber(ByteSpan bigEndian = {});
// A number that libcrypto takes through its constant-time routes.
BigNum SecretNumber(ByteSpan bigEndian = {});

// Big-endian and padded on the left; false when the number does not fit.
[[nodiscard]] bool WriteNumber(const BIGNUM* number, MutableByteSpan out);
