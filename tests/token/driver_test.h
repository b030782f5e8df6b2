// The driver's methods for containers and keys, in the short form that tests need. They fail the test, but go on.
#pragma once

#include "tests/support/reference_crypto.h"
#include "tests/support/token_fixture.h"
#include "token/card/status.h"

class DriverTest : public TokenTest {
protected:
    static constexpr u32 kSign = SLOT_KEYSPEC_SIGNATURE;
    static constexpr u32 kExchange = SLOT_KEYSPEC_EXCHANGE;
    static constexpr u32 kSm2Bits = 256;
    static constexpr u32 kAnyUsage = 7;

    // Calls a method that ends in an output and its length.
    template <class Method, class... Args>
    static Bytes Output(Method method, Args... args) {
        Bytes out(8192);
        u32 length = Size32(out);
        const u32 result = method(kSlot, args..., out.data(), &length);
        EXPECT_EQ(result, 0U);
        out.resize(result == 0 ? length : 0);
        return out;
    }

    u32 Create(const std::string& name) const {
        u32 index = 0;
        EXPECT_EQ(driver.CntCreate(kSlot, 0, name.c_str(), &index), 0U);
        return index;
    }

    [[nodiscard]] u32 TryGenerate(u32 index, u32 keySpec, u32 bits = kSm2Bits) const {
        const u32 alg = bits == kSm2Bits ? SLOT_KEYGEN_ECC : SLOT_KEYGEN_RSA;
        return driver.CntGenKey(kSlot, 0, index, keySpec, alg, bits, kAnyUsage);
    }

    KvKeyRecord Generate(u32 index, u32 keySpec, u32 bits = kSm2Bits) const {
        EXPECT_EQ(TryGenerate(index, keySpec, bits), 0U);
        return PublicKey(index, keySpec);
    }

    [[nodiscard]] KvKeyRecord PublicKey(u32 index, u32 keySpec) const {
        KvKeyRecord key{};
        EXPECT_EQ(driver.CntReadPubKey(kSlot, 0, index, keySpec, &key), 0U);
        return key;
    }

    [[nodiscard]] CntKeyInfo KeyInfo(u32 index, u32 keySpec) const {
        CntInfoRecord info{};
        EXPECT_EQ(driver.CntGetInfo(kSlot, 0, index, &info), 0U);
        return keySpec == kSign ? info.signature : info.exchange;
    }

    // Whether the container signs with the private half of this key.
    [[nodiscard]] bool SignsAs(u32 index, u32 keySpec, const ReferenceKey& key) const {
        const KvHashAlgId alg = key.IsRsa() ? KV_HASH_SHA256 : KV_HASH_SM3;
        const Bytes digest = RandomBytes(32);
        const Bytes signature = Output(driver.CntSignHash, 0U, index, keySpec, alg, digest.data(), Size32(digest), 0U);
        return key.VerifiesDigest(alg, digest, signature);
    }
};
