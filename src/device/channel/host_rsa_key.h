// The RSA-1024 key pair that the host makes for one negotiation, and to which the key encrypts the session.
#pragma once

#include "common/guard.h"
#include "common/secret.h"
#include "device/channel/session_cipher.h"

inline constexpr u32 kRsaBlockSize = 128;
using RsaBlock = std::array<u8, kRsaBlockSize>;

// The block that comes back, once decrypted.
struct RsaSessionBlock {
    std::array<u8, 2> blockType;
    std::array<u8, 60> padding;
    std::array<u8, 46> modulusTail;  // of the key's own modulus, for which its certificate has no room
    SessionSecret secret;
};
static_assert(sizeof(RsaSessionBlock) == kRsaBlockSize && offsetof(RsaSessionBlock, modulusTail) == 62 &&
              offsetof(RsaSessionBlock, secret) == 108);

class HostRsaKey : NonCopyable {
public:
    u32 Generate();
    [[nodiscard]] const RsaBlock& Modulus() const { return modulus_; }
    u32 Decrypt(const RsaBlock& block, RsaSessionBlock& out) const;

private:
    RsaBlock modulus_{};
    SecretArray<kRsaBlockSize / 2> p_, q_, dP_, dQ_, qInv_;
};
