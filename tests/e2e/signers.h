// Programs that sign as a bank's customer does, for the load tests and the benchmark: one through CryptoAPI with RSA,
// one through SKF with SM2. Each belongs to one thread. Nothing throws, since under faults any call may fail.
#pragma once

#include <kvtoken/skf.h>

#include "tests/e2e/installation.h"
#include "tests/support/slot_caller.h"

#include <wincrypt.h>

inline constexpr char kCustomerPin[] = "246810";
inline constexpr char kProviderName[] = "TAVRO_QNL_CSP_67";

// A key pair that signs, in a container whose name no other key has.
struct Account {
    char container[16];
    KvKeyRecord publicKey;
};

// With an RSA key, or an SM2 key for 256 bits.
// Logs in with `pin`, for the key makes a pair only then.
Account OpenAccount(const SlotCaller& api, SlotId slot, u32 bits, const char* pin = kCustomerPin);

class Signer : NonCopyable {
public:
    explicit Signer(const Account& account) : account_(account) {}
    virtual ~Signer() = default;

    // Finds the account's key and verifies the PIN, starting over if that was done before.
    virtual bool LogIn(const char* pin = kCustomerPin) = 0;
    virtual bool ChangePin(const char* from, const char* to) = 0;
    // In libcrypto's byte order.
    virtual std::optional<Bytes> Sign(ByteSpan message) = 0;
    [[nodiscard]] virtual bool Verifies(ByteSpan message, ByteSpan signature) const = 0;

    // The code of the last call that failed.
    u32 error = 0;

protected:
    Account account_;
};

class CryptoApiSigner final : public Signer {
public:
    using Signer::Signer;
    ~CryptoApiSigner() override { Release(); }

    bool LogIn(const char* pin = kCustomerPin) override;
    bool ChangePin(const char* from, const char* to) override;
    std::optional<Bytes> Sign(ByteSpan message) override;
    [[nodiscard]] bool Verifies(ByteSpan message, ByteSpan signature) const override;

    [[nodiscard]] HCRYPTPROV Provider() const { return provider_; }

private:
    bool Succeeded(BOOL result);
    void Release();

    HCRYPTPROV provider_ = 0;
};

class SkfSigner final : public Signer {
public:
    SkfSigner(const InstalledDll& dll, const Account& account) : Signer(account), dll_(dll) {}
    ~SkfSigner() override { Disconnect(); }

    bool LogIn(const char* pin = kCustomerPin) override;
    bool ChangePin(const char* from, const char* to) override;
    std::optional<Bytes> Sign(ByteSpan message) override;
    [[nodiscard]] bool Verifies(ByteSpan message, ByteSpan signature) const override;

private:
    bool Succeeded(ULONG result);
    bool OpenOn(char* deviceName);
    void Disconnect();

    const InstalledDll& dll_;
    DEVHANDLE device_ = nullptr;
    HAPPLICATION application_ = nullptr;
    HCONTAINER container_ = nullptr;
};
