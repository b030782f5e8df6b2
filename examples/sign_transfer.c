/* Signs a bank transfer through CryptoAPI, and has Windows' own provider check the signature. ./dev demo runs it.
 *
 * Nothing here is special to this library but the provider's name. The PIN dialog and the question on the key's screen
 * come by themselves, because the data is a transaction in the bank's XML. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <wincrypt.h>

#include <kvtoken/csp.h>

#define CONTAINER "demo"
#define KEY_BITS 2048u

/* `amount` must be a string literal, because the compiler joins it with its neighbours into one
   string. Signing and checking use the same macro, so equal amounts give equal bytes. */
#define TRANSFER(amount)                                \
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"        \
    "<T><D>"                                            \
    "<M><k>Payee: </k><v>Li Wei</v></M>"                \
    "<M><k>Account: </k><v>6222 0210 0112 3456</v></M>" \
    "<M><k>Amount: </k><v>" amount                      \
    " CNY</v></M>"                                      \
    "</D></T>"

/* Flushed so that the step is on the screen before a call that may wait for the user. */
static void Tell(const char* step) {
    puts(step);
    fflush(stdout);
}

/* Called straight after the function it judges, so that GetLastError still holds that function's
   error. */
static void Check(BOOL succeeded, const char* what) {
    if (succeeded) return;
    fprintf(stderr, "Failed: %s (error 0x%08lX)\n", what, GetLastError());
    exit(EXIT_FAILURE);
}

/* Hashes the text without its terminating zero. The caller owns the hash and destroys it. */
static HCRYPTHASH Hash(HCRYPTPROV provider, const char* text) {
    HCRYPTHASH hash;
    Check(CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash), "CryptCreateHash");
    Check(CryptHashData(hash, (const BYTE*)text, strlen(text), 0), "CryptHashData");
    return hash;
}

/* All that the bank gets from its customer. */
typedef struct Submission {
    /* A PUBLICKEYBLOB is an 8-byte header, 12 bytes of RSA fields and the modulus: 20 + 256 = 276
       bytes for 2048 bits. */
    BYTE publicKey[20 + KEY_BITS / 8];
    DWORD publicKeyLen;
    BYTE signature[KEY_BITS / 8];
    DWORD signatureLen;
} Submission;

static void SignOnKey(const char* transfer, Submission* out) {
    HCRYPTPROV provider;
    HCRYPTKEY pair;
    Tell("1. Making the container \"" CONTAINER "\" on the USB key");
    /* CRYPT_NEWKEYSET asks for a new container and, by CryptoAPI's rules, fails if the name is
       taken. */
    Check(CryptAcquireContextA(&provider, CONTAINER, KV_CSP_NAME, PROV_RSA_FULL, CRYPT_NEWKEYSET),
          "CryptAcquireContext");

    Tell("2. Generating an RSA-2048 key pair on the key");
    /* The upper half of the flags is the length in bits, and the lower half stays zero, so the
       private key is not asked to be exportable. */
    Check(CryptGenKey(provider, AT_SIGNATURE, KEY_BITS << 16, &pair), "CryptGenKey");
    /* Holds the buffer's size going in and the blob's real length coming out; the signature's
       length below works alike. */
    out->publicKeyLen = sizeof(out->publicKey);
    Check(CryptExportKey(pair, 0, PUBLICKEYBLOB, 0, out->publicKey, &out->publicKeyLen), "CryptExportKey");

    Tell("3. Signing the transfer: the PIN is typed into the dialog, and the key shows what it is to sign");
    HCRYPTHASH hash = Hash(provider, transfer);
    out->signatureLen = sizeof(out->signature);
    Check(CryptSignHashA(hash, AT_SIGNATURE, NULL, 0, out->signature, &out->signatureLen), "CryptSignHash");

    CryptDestroyHash(hash);
    CryptDestroyKey(pair);
    CryptReleaseContext(provider, 0);
}

static BOOL BankAccepts(const char* transfer, const Submission* submission) {
    HCRYPTPROV provider;
    HCRYPTKEY publicKey;
    /* Needs no container, only a provider that knows SHA-256. From here on the check uses nothing
       but the submission and the text. */
    Check(CryptAcquireContextA(&provider, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT), "opening Windows' provider");
    Check(CryptImportKey(provider, submission->publicKey, submission->publicKeyLen, 0, 0, &publicKey),
          "CryptImportKey");
    HCRYPTHASH hash = Hash(provider, transfer);
    /* Returned and not passed to Check, because for the altered amount a refusal is the expected
       answer. The handles are released either way. */
    const BOOL accepted =
        CryptVerifySignatureA(hash, submission->signature, submission->signatureLen, publicKey, NULL, 0);
    CryptDestroyHash(hash);
    CryptDestroyKey(publicKey);
    CryptReleaseContext(provider, 0);
    return accepted;
}

int main(void) {
    Submission submission;
    SignOnKey(TRANSFER("1,250.00"), &submission);

    Tell("4. Checking the signature with the system's own software provider");
    Check(BankAccepts(TRANSFER("1,250.00"), &submission), "the signature does not verify");
    Tell("5. Checking that it does not fit another amount");
    /* One changed digit gives another hash, so the signature made for 1,250.00 must be refused
       here. */
    Check(!BankAccepts(TRANSFER("9,250.00"), &submission), "a forged transfer verifies");

    Tell("The transfer is signed, and the signature is good.");
    return EXIT_SUCCESS;
}
