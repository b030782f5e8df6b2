/*
 * Wraps CryptoAPI calls so that a test can use them in one line: a refused step throws with its
 * error code, and outputs come back as byte strings of the right size. Variable-length outputs
 * mostly go through Fetch, which asks for the size and then for the data, and failures go through
 * Require, which words them with Outcome. Provider holds the context that its keys and hashes
 * depend on, so it has to outlive them. Verify returns its result instead of throwing, because a
 * test may expect a refusal.
 */
#include "tests/e2e/crypto_api.h"

#include <cstdio>
#include <stdexcept>

#include "common/byte_cursor.h"
#include "tests/support/bytes.h"

std::string ErrorText(i64 error) {
    // Eight hexadecimal digits and the terminating null. The wide parameter takes signed and
    // unsigned codes alike, and the cast keeps the low 32 bits: -1 gives FFFFFFFF.
    char text[9];
    std::snprintf(text, sizeof(text), "%08X", static_cast<u32>(error));
    return text;
}

std::string Outcome(BOOL succeeded) {
    // The last error is read for a failure alone, since a successful call need not reset it.
    return ErrorText(succeeded ? 0 : LastError());
}

void Require(BOOL succeeded, const char* what) {
    if (!succeeded) throw std::runtime_error(Outcome(succeeded) + " from " + what);
}

Bytes Fetch(const std::function<BOOL(BYTE*, DWORD*)>& call) {
    DWORD length = 0;
    Require(call(nullptr, &length), "a size query");
    Bytes out(length);
    Require(call(out.data(), &length), "a call with the size that it asked for");
    // The size query may have named an upper bound, so the output is cut to what was really
    // written.
    out.resize(length);
    return out;
}

u32 AsWord(ByteSpan bytes) {
    return ByteReader(bytes).U32Le();
}

Bytes Words(std::initializer_list<u32> words) {
    Bytes bytes;
    for (const u32 word : words) bytes = Join({bytes, BytesOf(word)});
    return bytes;
}

Bytes Reversed(ByteSpan bytes) {
    return {bytes.rbegin(), bytes.rend()};
}

Provider::Provider(const char* container, DWORD flags, const char* name, DWORD type) {
    Require(CryptAcquireContextA(&handle_, container, name, type, flags), "CryptAcquireContext");
}

void Provider::LogIn() const {
    Require(CryptSetProvParam(handle_, PP_SIGNATURE_PIN, TextBytes(kUserPin).data(), 0), "PP_SIGNATURE_PIN");
}

Bytes Provider::Param(DWORD param, DWORD flags) const {
    return Fetch([&](BYTE* out, DWORD* length) { return CryptGetProvParam(handle_, param, out, length, flags); });
}

std::string Provider::Text(DWORD param) const {
    // Reads up to the first null, so this suits only parameters that the provider terminates.
    return reinterpret_cast<const char*>(Param(param).data());
}

HCRYPTKEY Provider::Generate(ALG_ID alg, DWORD flags) const {
    HCRYPTKEY key = 0;
    Require(CryptGenKey(handle_, alg, flags, &key), "CryptGenKey");
    return key;
}

HCRYPTKEY Provider::Import(ByteSpan blob, HCRYPTKEY wrapKey, DWORD flags) const {
    HCRYPTKEY key = 0;
    Require(CryptImportKey(handle_, blob.data(), Size32(blob), wrapKey, flags, &key), "CryptImportKey");
    return key;
}

HCRYPTHASH Provider::Hash(ALG_ID alg, ByteSpan data) const {
    HCRYPTHASH hash = 0;
    Require(CryptCreateHash(handle_, alg, 0, 0, &hash), "CryptCreateHash");
    // For empty data the hash is left untouched and later yields the digest of an empty message.
    if (!data.empty()) Require(CryptHashData(hash, data.data(), Size32(data), 0), "CryptHashData");
    return hash;
}

Bytes Export(HCRYPTKEY key, DWORD blobType, HCRYPTKEY wrapKey) {
    return Fetch([&](BYTE* out, DWORD* length) { return CryptExportKey(key, wrapKey, blobType, 0, out, length); });
}

Bytes PlaintextBlob(ALG_ID alg, ByteSpan key) {
    // The header is the blob type 08, version 02 and two reserved bytes, followed by the algorithm
    // and the key's length: a 16-byte key makes a blob of 28 bytes.
    return Join({Hex("0802 0000"), Words({alg, Size32(key)}), key});
}

Bytes KeyParam(HCRYPTKEY key, DWORD param) {
    return Fetch([&](BYTE* out, DWORD* length) { return CryptGetKeyParam(key, param, out, length, 0); });
}

Bytes HashValue(HCRYPTHASH hash) {
    return Fetch([&](BYTE* out, DWORD* length) { return CryptGetHashParam(hash, HP_HASHVAL, out, length, 0); });
}

Bytes Sign(HCRYPTHASH hash, DWORD keySpec) {
    return Fetch([&](BYTE* out, DWORD* length) { return CryptSignHashW(hash, keySpec, nullptr, 0, out, length); });
}

BOOL Verify(HCRYPTHASH hash, ByteSpan signature, HCRYPTKEY key) {
    return CryptVerifySignatureW(hash, signature.data(), Size32(signature), key, nullptr, 0);
}

Bytes Encrypt(HCRYPTKEY key, ByteSpan data, bool final, HCRYPTHASH hash) {
    DWORD room = Size32(data);
    // The hash is withheld from the size query and goes to the real call alone.
    Require(CryptEncrypt(key, 0, final, 0, nullptr, &room, 0), "the size query of CryptEncrypt");
    Bytes buffer(data.begin(), data.end());
    DWORD length = Size32(data);
    // Encryption works in place, so the buffer needs room for the padding: 20 bytes under a
    // 16-byte block cipher need 32. The length stays at 20 going in and comes back as 32.
    buffer.resize(std::max(room, length));
    Require(CryptEncrypt(key, hash, final, 0, buffer.data(), &length, Size32(buffer)), "CryptEncrypt");
    buffer.resize(length);
    return buffer;
}

Bytes Decrypt(HCRYPTKEY key, ByteSpan data, bool final, HCRYPTHASH hash) {
    Bytes buffer(data.begin(), data.end());
    DWORD length = Size32(data);
    // Plaintext is no longer than its ciphertext, so no size query is needed; the length comes
    // back without the padding.
    Require(CryptDecrypt(key, hash, final, 0, buffer.data(), &length), "CryptDecrypt");
    buffer.resize(length);
    return buffer;
}
