// CryptoAPI as a program has it, with this library's provider or the system's software provider behind it.
// A step that is refused throws, which fails the test.
#pragma once

#include <functional>
#include <string>

#include <kvtoken/csp.h>

#include "common/guard.h"
#include "common/os/win32.h"

#include <wincrypt.h>

inline constexpr char kUserPin[] = "246810";

// What a call has left as its last error, in hexadecimal; for a success, that of 0.
std::string Outcome(BOOL succeeded);
std::string ErrorText(i64 error);
#define EXPECT_ERROR(call, error) EXPECT_EQ(Outcome(call), ErrorText(error))
#define EXPECT_DONE(call) EXPECT_ERROR(call, 0)

void Require(BOOL succeeded, const char* what);

// Asks for the size of an output, and then for the output.
Bytes Fetch(const std::function<BOOL(BYTE* out, DWORD* length)>& call);
u32 AsWord(ByteSpan bytes);
Bytes Words(std::initializer_list<u32> words);
Bytes Reversed(ByteSpan bytes);

// Its keys and hashes end with it.
class Provider : NonCopyable {
public:
    Provider(const char* container, DWORD flags, const char* name = KV_CSP_NAME, DWORD type = PROV_RSA_FULL);
    static Provider Software() { return {nullptr, CRYPT_VERIFYCONTEXT, nullptr, PROV_RSA_AES}; }
    ~Provider() { CryptReleaseContext(handle_, 0); }
    operator HCRYPTPROV() const { return handle_; }

    void LogIn() const;
    [[nodiscard]] Bytes Param(DWORD param, DWORD flags = 0) const;
    [[nodiscard]] std::string Text(DWORD param) const;
    // NOLINTNEXTLINE(modernize-use-nodiscard): a pair is also made just to sign with
    HCRYPTKEY Generate(ALG_ID alg, DWORD flags = 0) const;
    [[nodiscard]] HCRYPTKEY Import(ByteSpan blob, HCRYPTKEY wrapKey = 0, DWORD flags = CRYPT_EXPORTABLE) const;
    [[nodiscard]] HCRYPTHASH Hash(ALG_ID alg, ByteSpan data) const;

private:
    HCRYPTPROV handle_ = 0;
};

Bytes Export(HCRYPTKEY key, DWORD blobType, HCRYPTKEY wrapKey = 0);
Bytes PlaintextBlob(ALG_ID alg, ByteSpan key);
Bytes KeyParam(HCRYPTKEY key, DWORD param);
Bytes HashValue(HCRYPTHASH hash);
Bytes Sign(HCRYPTHASH hash, DWORD keySpec = AT_SIGNATURE);
BOOL Verify(HCRYPTHASH hash, ByteSpan signature, HCRYPTKEY key);
Bytes Encrypt(HCRYPTKEY key, ByteSpan data, bool final = true, HCRYPTHASH hash = 0);
Bytes Decrypt(HCRYPTKEY key, ByteSpan data, bool final = true, HCRYPTHASH hash = 0);
