// Takes the place of libcrypto's generator, for the whole process, while it lives.
#pragma once

#include <openssl/rand.h>

#include "common/guard.h"
#include "common/types.h"

class FakeRandom : NonCopyable {
public:
    // Every draw begins with the bytes of `pattern`, over and over. Without a pattern every draw fails.
    explicit FakeRandom(ByteSpan pattern = {}) {
        static const RAND_METHOD kMethod = {.bytes = Draw};
        pattern_.assign(pattern.begin(), pattern.end());
        RAND_set_rand_method(&kMethod);
    }
    ~FakeRandom() { RAND_set_rand_method(RAND_OpenSSL()); }

private:
    static int Draw(u8* out, int count) {
        if (pattern_.empty()) return 0;
        for (size_t i = 0; i < static_cast<size_t>(count); ++i) out[i] = pattern_[i % pattern_.size()];
        return 1;
    }

    static inline Bytes pattern_;
};
