#include "tests/e2e/signers.h"

#include <algorithm>

#include <kvtoken/csp.h>

#include "common/secret.h"
#include "common/text.h"
#include "tests/support/require.h"

#define SKF_CALL(name, ...) Succeeded(dll_.Export<decltype(&name)>(#name)(__VA_ARGS__))

Account OpenAccount(const SlotCaller& api, SlotId slot, u32 bits, const char* pin) {
    RequireOk(api.VerifyPin(slot, pin), "SlotVerifyPin");
    Account account{};
    KvSnPrintfA(account.container, sizeof(account.container), "key%u_%u", slot, bits);
    const SlotCntHandle cnt = api.NewContainer(slot, account.container);
    account.publicKey = api.Generate(cnt, SLOT_KEYSPEC_SIGNATURE, bits).PublicRecord();
    return account;
}

bool CryptoApiSigner::Succeeded(BOOL result) {
    if (!result) error = GetLastError();
    return result != FALSE;
}

void CryptoApiSigner::Release() {
    if (provider_ != 0) CryptReleaseContext(std::exchange(provider_, 0), 0);
}

bool CryptoApiSigner::LogIn(const char* pin) {
    Release();
    return Succeeded(CryptAcquireContextA(&provider_, account_.container, kProviderName, PROV_RSA_FULL, 0)) &&
           Succeeded(CryptSetProvParam(provider_, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE*>(pin), 0));
}

bool CryptoApiSigner::ChangePin(const char* from, const char* to) {
    Secret<CspPinPair> pins;
    KvStrCpyA(pins.first, sizeof(pins.first), from);
    KvStrCpyA(pins.second, sizeof(pins.second), to);
    return Succeeded(CryptSetProvParam(provider_, KV_PP_CHANGE_PIN, BytesOf(pins.Get()).data(), 0));
}

std::optional<Bytes> CryptoApiSigner::Sign(ByteSpan message) {
    HCRYPTHASH hash = 0;
    if (!Succeeded(CryptCreateHash(provider_, CALG_SHA_256, 0, 0, &hash))) return std::nullopt;
    const ScopeExit destroy([hash] { CryptDestroyHash(hash); });
    Bytes signature(KV_RSA_MAX_BYTES);
    DWORD length = Size32(signature);
    if (!Succeeded(CryptHashData(hash, message.data(), Size32(message), 0)) ||
        !Succeeded(CryptSignHashA(hash, AT_SIGNATURE, nullptr, 0, signature.data(), &length))) {
        return std::nullopt;
    }
    signature.resize(length);
    std::ranges::reverse(signature);
    return signature;
}

bool CryptoApiSigner::Verifies(ByteSpan message, ByteSpan signature) const {
    return ReferenceKey(account_.publicKey).VerifiesMessage(KV_HASH_SHA256, message, signature);
}

bool SkfSigner::Succeeded(ULONG result) {
    if (result != SAR_OK) error = result;
    return result == SAR_OK;
}

void SkfSigner::Disconnect() {
    if (device_) SKF_CALL(SKF_DisConnectDev, std::exchange(device_, nullptr));
}

bool SkfSigner::OpenOn(char* deviceName) {
    char application[] = "KovexAppNetBankV2";
    Disconnect();
    return SKF_CALL(SKF_ConnectDev, deviceName, &device_) &&
           SKF_CALL(SKF_OpenApplication, device_, application, &application_) &&
           SKF_CALL(SKF_OpenContainer, application_, account_.container, &container_);
}

bool SkfSigner::LogIn(const char* pin) {
    char names[1024] = {};
    ULONG size = sizeof(names);
    if (!SKF_CALL(SKF_EnumDev, TRUE, names, &size)) return false;
    for (char* name = names; *name != '\0'; name += KvStrLenA(name) + 1) {
        ULONG tries = 0;
        if (OpenOn(name)) return SKF_CALL(SKF_VerifyPIN, application_, USER_TYPE, const_cast<char*>(pin), &tries);
    }
    return false;
}

bool SkfSigner::ChangePin(const char* from, const char* to) {
    ULONG tries = 0;
    return SKF_CALL(SKF_ChangePIN, application_, USER_TYPE, const_cast<char*>(from), const_cast<char*>(to), &tries);
}

std::optional<Bytes> SkfSigner::Sign(ByteSpan message) {
    Bytes digest = ReferenceDigest(KV_HASH_SM3, message);
    ECCSIGNATUREBLOB blob{};
    if (!SKF_CALL(SKF_ECCSignData, container_, digest.data(), Size32(digest), &blob)) return std::nullopt;
    Bytes signature;
    for (const ByteSpan number : {ByteSpan(blob.r), ByteSpan(blob.s)}) {
        std::ranges::copy(number.last(digest.size()), std::back_inserter(signature));
    }
    return signature;
}

bool SkfSigner::Verifies(ByteSpan message, ByteSpan signature) const {
    return ReferenceKey(account_.publicKey)
        .VerifiesDigest(KV_HASH_SM3, ReferenceDigest(KV_HASH_SM3, message), signature);
}
