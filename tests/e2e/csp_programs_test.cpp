// CryptoAPI as ordinary programs use it: nothing but CryptoAPI loads the provider, they test for the codes that
// CryptoAPI documents, and they expect of it what Windows' own providers do.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "sim/host/machine.h"
#include "sim/user/user.h"
#include "tests/e2e/crypto_api.h"
#include "tests/support/bytes.h"
#include "tests/support/reference_crypto.h"
#include "tests/support/transaction.h"

namespace {

const ByteSpan kMessage = TextBytes("Pay the bearer ten.");
// Visual Basic's True has all bits set. Code that compares a BOOL with TRUE, which is 1, would
// take it for false.
constexpr BOOL kVisualBasicTrue = -1;

// No module of the test holds the DLL: CryptoAPI loads it with the first context and unloads it with the last.
class Programs : public testing::TestWithParam<u16> {
protected:
    // Declared before the card, which is a reference to what is plugged into this machine.
    sim::Machine pc;
    sim::Card& card = pc.AddKey({.cosVersion = GetParam(), .userPin = kUserPin}).card();
};
INSTANTIATE_TEST_SUITE_P(Cos, Programs, testing::Values(0x0202, 0x0205));

bool ProviderIsLoaded() {
    // GetModuleHandle adds no reference, so asking does not itself keep the DLL loaded.
    return GetModuleHandleA("kvtoken.dll") != nullptr;
}

BOOL Acquire(HCRYPTPROV* provider, const std::string& container, DWORD flags) {
    return CryptAcquireContextA(provider, container.c_str(), KV_CSP_NAME, PROV_RSA_FULL, flags);
}

// Leaves nothing open.
BOOL TryAcquire(const std::string& container, DWORD flags) {
    HCRYPTPROV provider = 0;
    // Returns at once on a refusal, with no call in between that could replace the last error,
    // which the caller goes on to check.
    if (!Acquire(&provider, container, flags)) return FALSE;
    // Deleting a key set opens no context, so after that kind of success there is nothing to
    // release.
    if (provider != 0) CryptReleaseContext(provider, 0);
    return TRUE;
}

// The idiom of CryptoAPI's documentation: open the key set, and make it when it is not there.
BOOL OpenOrCreate(HCRYPTPROV* provider, const std::string& container) {
    if (Acquire(provider, container, 0)) return TRUE;
    // Only a missing key set leads to making one. Any other refusal goes back to the caller with
    // its last error untouched, so a provider that reports another code for a missing container
    // breaks this idiom.
    if (GetLastError() != static_cast<DWORD>(NTE_BAD_KEYSET)) return FALSE;
    return Acquire(provider, container, CRYPT_NEWKEYSET);
}

std::string ContainerOf(HCRYPTPROV provider) {
    // Room for 64 characters and the terminator. A name of 65 characters is refused when a
    // container is made.
    char name[65] = {};
    DWORD length = sizeof(name);
    Require(CryptGetProvParam(provider, PP_CONTAINER, reinterpret_cast<BYTE*>(name), &length, 0), "PP_CONTAINER");
    return name;
}

// Signing is the last call, so the last error is that of the signature. The buffer has the largest
// RSA length, which rules out a refusal for lack of room.
BOOL TrySign(const Provider& provider, const std::string& message) {
    Bytes signature(KV_RSA_MAX_BYTES);
    DWORD length = Size32(signature);
    const HCRYPTHASH hash = provider.Hash(CALG_SHA_256, TextBytes(message));
    return CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, signature.data(), &length);
}

TEST_P(Programs, TheLastErrorSaysWhyTheProviderRefusedAndTheIdiomWorksColdAndWarm) {
    // A container name may begin with the reader it is to be found in, as in \\.\reader\name.
    const std::string reader = R"(\\.\)" + pc.DevicePath(0) + '\\';
    const struct {
        std::string container;
        DWORD flags;
        i64 error;
    } refusals[] = {
        {"missing", 0, NTE_BAD_KEYSET},
        {reader + "missing", 0, NTE_BAD_KEYSET},
        {"missing", CRYPT_DELETEKEYSET, NTE_BAD_KEYSET},
        {"missing", CRYPT_NEWKEYSET | CRYPT_VERIFYCONTEXT, NTE_BAD_FLAGS},
        {std::string(65, 'n'), CRYPT_NEWKEYSET, ERROR_INVALID_PARAMETER},
    };
    for (const auto& refusal : refusals) {
        EXPECT_ERROR(TryAcquire(refusal.container, refusal.flags), refusal.error) << refusal.container;
        // A refused context must leave nothing behind that keeps the DLL loaded, so each refusal
        // is also a cold start for the next.
        EXPECT_FALSE(ProviderIsLoaded());
    }

    const sim::User user(sim::KnowsPin(kUserPin));

    HCRYPTPROV cold = 0;
    HCRYPTPROV warm = 0;
    HCRYPTPROV again = 0;
    EXPECT_DONE(OpenOrCreate(&cold, "cold"));
    EXPECT_DONE(OpenOrCreate(&warm, reader + "warm"));
    // Opened by its bare name, this must find the container that was made with the reader's name
    // in front, and report the same name for it.
    EXPECT_DONE(OpenOrCreate(&again, "warm"));
    EXPECT_EQ(ContainerOf(cold), "cold");
    EXPECT_EQ(ContainerOf(warm), "warm");
    EXPECT_EQ(ContainerOf(again), "warm");
    for (const HCRYPTPROV provider : {cold, warm, again}) CryptReleaseContext(provider, 0);
    // All three contexts had to go for this; a reference left by any of them would keep the DLL in
    // memory.
    EXPECT_FALSE(ProviderIsLoaded());
    // The container exists by now, so this takes the idiom's first path, through a DLL that has to
    // be loaded afresh.
    EXPECT_DONE(OpenOrCreate(&cold, "cold"));
    CryptReleaseContext(cold, 0);
}

TEST_P(Programs, SignaturesGiveTheCodesOfTheSoftwareProvider) {
    const sim::User user(sim::KnowsPin(kUserPin));
    const Provider ours("signer", CRYPT_NEWKEYSET);
    ours.LogIn();
    const Provider theirs = Provider::Software();
    for (const Provider* provider : {&ours, &theirs}) {
        DWORD length = 0;
        const HCRYPTHASH hash = provider->Hash(CALG_SHA_256, kMessage);
        // Only the size is asked for, yet without a pair there is no size to give, and both
        // providers say so.
        EXPECT_ERROR(CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, nullptr, &length), NTE_NO_KEY) << "without a pair";
    }
    const HCRYPTKEY ourPair = ours.Generate(AT_SIGNATURE);
    const HCRYPTKEY theirPair = theirs.Generate(AT_SIGNATURE);
    // The software provider gets our public half, so that it can judge our bare signature further
    // down.
    const HCRYPTKEY ourPairThere = theirs.Import(Export(ourPair, PUBLICKEYBLOB));
    for (const bool ourSide : {true, false}) {
        SCOPED_TRACE(ourSide ? "ours" : "theirs");
        const Provider& provider = ourSide ? ours : theirs;
        const HCRYPTKEY pair = ourSide ? ourPair : theirPair;
        const HCRYPTHASH hash = provider.Hash(CALG_SHA_256, kMessage);
        // A buffer of one byte is too small, and the refusal must say how much is needed: 128
        // bytes for a pair of 1024 bits. The same hash is then signed again, so the refused call
        // must not have spoiled it.
        Bytes signature(1);
        DWORD length = Size32(signature);
        EXPECT_ERROR(CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, signature.data(), &length), ERROR_MORE_DATA);
        EXPECT_EQ(length, 128U);
        signature.resize(length);
        EXPECT_DONE(CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, signature.data(), &length));
        EXPECT_DONE(Verify(hash, signature, pair));
        // A signature of another length than the key's is no more valid than one with another value.
        const Bytes longer = Join({signature, Bytes(1)});
        // The lengths are 0, 127 and 129. The bytes come from a buffer that begins with the valid
        // signature, so nothing but the length is wrong.
        for (const size_t wrongLength : {size_t{0}, signature.size() - 1, longer.size()}) {
            EXPECT_ERROR(CryptVerifySignatureW(hash, longer.data(), static_cast<DWORD>(wrongLength), pair, nullptr, 0),
                         NTE_BAD_SIGNATURE)
                << wrongLength;
        }
        // One bit in the middle is changed while the length stays right, so here only the value
        // can be at fault.
        signature[length / 2] ^= 1;
        EXPECT_ERROR(Verify(hash, signature, pair), NTE_BAD_SIGNATURE);

        // The software provider checks the bare digest.
        const Bytes bare = Fetch([&](BYTE* out, DWORD* len) {
            return CryptSignHashW(provider.Hash(CALG_SHA1, kMessage), AT_SIGNATURE, nullptr, CRYPT_NOHASHOID, out, len);
        });
        const HCRYPTKEY pairThere = ourSide ? ourPairThere : theirPair;
        EXPECT_DONE(CryptVerifySignatureW(theirs.Hash(CALG_SHA1, kMessage), bare.data(), Size32(bare), pairThere,
                                          nullptr, CRYPT_NOHASHOID));
        // The bare form must differ from the usual one, or the flag would have had no effect.
        EXPECT_NE(bare, Sign(provider.Hash(CALG_SHA1, kMessage)));
    }
    DWORD length = 0;
    // The refusal comes with the size query already, before any signature is made.
    EXPECT_ERROR(
        CryptSignHashW(ours.Hash(CALG_SHA1, kMessage), AT_SIGNATURE, nullptr, CRYPT_X931_FORMAT, nullptr, &length),
        NTE_BAD_FLAGS);

    // Opens the same container for SM2. There too a signature that is a byte short and one with a
    // changed bit give the same code.
    const Provider sm2("signer", KV_CRYPT_SM2_VERIFYCONTEXT);
    const HCRYPTKEY sm2Pair = sm2.Generate(AT_SIGNATURE);
    const HCRYPTHASH hash = sm2.Hash(KV_CALG_SM3, kMessage);
    Bytes signature = Sign(hash);
    EXPECT_ERROR(Verify(hash, ByteSpan(signature).first(signature.size() - 1), sm2Pair), NTE_BAD_SIGNATURE);
    signature[3] ^= 1;
    EXPECT_ERROR(Verify(hash, signature, sm2Pair), NTE_BAD_SIGNATURE);
}

TEST_P(Programs, AnyFinalButZeroIsFinal) {
    const sim::User user(sim::KnowsPin(kUserPin));
    const Provider ours("final", CRYPT_NEWKEYSET);
    ours.LogIn();
    const HCRYPTKEY pair = ours.Generate(AT_KEYEXCHANGE);
    const Bytes secret = RandomBytes(16);
    // One round encrypts with -1 and decrypts with 1, the other does it the other way round, so
    // each call meets both values. The 16 bytes grow to 128 and must come back as 16.
    for (const bool finalFirst : {true, false}) {
        Bytes buffer = secret;
        buffer.resize(128);
        DWORD length = Size32(secret);
        EXPECT_DONE(CryptEncrypt(pair, 0, finalFirst ? TRUE : kVisualBasicTrue, 0, buffer.data(), &length, 128));
        EXPECT_DONE(CryptDecrypt(pair, 0, finalFirst ? kVisualBasicTrue : TRUE, 0, buffer.data(), &length));
        buffer.resize(length);
        EXPECT_EQ(buffer, secret);
    }
}

TEST_P(Programs, WhatDoesNotDecryptIsBadData) {
    const sim::User user(sim::KnowsPin(kUserPin));
    const Provider ours("undecryptable", CRYPT_NEWKEYSET);
    ours.LogIn();
    const Provider theirs = Provider::Software();
    const Bytes blob = PlaintextBlob(CALG_AES_128, RandomBytes(16));
    for (const Provider* provider : {&ours, &theirs}) {
        SCOPED_TRACE(provider == &ours ? "ours" : "theirs");
        // RSA opens the number 1 to itself, which is no PKCS #1 block; a ciphertext a byte short is none at all.
        const HCRYPTKEY pair = provider->Generate(AT_KEYEXCHANGE);
        for (const DWORD length : {128U, 127U}) {
            Bytes one(length);
            // CryptoAPI keeps RSA numbers with the least significant byte first, so a 1 in the
            // first byte is the number one.
            one[0] = 1;
            DWORD oneLength = length;
            EXPECT_ERROR(CryptDecrypt(pair, 0, TRUE, 0, one.data(), &oneLength), NTE_BAD_DATA) << length;
        }
        // A block of zeros, enciphered without padding, leaves none to remove.
        Bytes zeros = Encrypt(provider->Import(blob), Bytes(16), false);
        DWORD zerosLength = Size32(zeros);
        EXPECT_ERROR(CryptDecrypt(provider->Import(blob), 0, TRUE, 0, zeros.data(), &zerosLength), NTE_BAD_DATA);
    }
    // Wine's software provider crashes on a message that is not a whole number of blocks.
    Bytes partial(20);
    DWORD partialLength = Size32(partial);
    EXPECT_ERROR(CryptDecrypt(ours.Import(blob), 0, TRUE, 0, partial.data(), &partialLength), NTE_BAD_DATA);
}

TEST_P(Programs, AMessageLongerThanRsaTakesIsBadLen) {
    const sim::User user(sim::KnowsPin(kUserPin));
    const Provider ours("long", CRYPT_NEWKEYSET);
    ours.LogIn();
    const Provider theirs = Provider::Software();
    const HCRYPTKEY theirPair = theirs.Generate(AT_KEYEXCHANGE);
    // Our own pair, a foreign public key in our provider, and the software provider's pair as the
    // measure.
    const HCRYPTKEY pairs[] = {ours.Generate(AT_KEYEXCHANGE), ours.Import(Export(theirPair, PUBLICKEYBLOB)), theirPair};
    for (const HCRYPTKEY pair : pairs) {
        // PKCS #1 takes 11 bytes of a 128-byte block.
        Bytes message(128, 'x');
        // 128 - 11 leaves 117 bytes for the message, so 118 is the first length too many. The same
        // handle must then take 117, with nothing left over from the refusal.
        DWORD length = 118;
        EXPECT_ERROR(CryptEncrypt(pair, 0, TRUE, 0, message.data(), &length, Size32(message)), NTE_BAD_LEN);
        length = 117;
        EXPECT_DONE(CryptEncrypt(pair, 0, TRUE, 0, message.data(), &length, Size32(message)));
    }
}

TEST_P(Programs, KeysKeepWhatTheyWereMadeWith) {
    const Provider ours("limits", CRYPT_NEWKEYSET);
    const Provider theirs = Provider::Software();
    for (const Provider* provider : {&ours, &theirs}) {
        const HCRYPTKEY kept = provider->Generate(CALG_AES_128);
        // A key made without the right to export cannot be given it later, while setting the same
        // right on a key that has it succeeds.
        EXPECT_ERROR(CryptSetKeyParam(kept, KP_PERMISSIONS, Words({CRYPT_EXPORT}).data(), 0), NTE_BAD_DATA);
        const HCRYPTKEY exportable = provider->Generate(CALG_AES_128, CRYPT_EXPORTABLE);
        EXPECT_DONE(CryptSetKeyParam(exportable, KP_PERMISSIONS, Words({CRYPT_EXPORT}).data(), 0));
        // 8 bytes of header, 4 of length and 16 of key.
        EXPECT_EQ(Export(exportable, PLAINTEXTKEYBLOB).size(), 28U);
    }
    // CryptExportKey is documented to refuse it with NTE_BAD_KEY_STATE. Wine's software provider exports it all the
    // same.
    const HCRYPTKEY kept = ours.Generate(CALG_AES_128);
    // The result of this call does not matter here. Whatever it returns, the key must still refuse
    // to be exported.
    CryptSetKeyParam(kept, KP_PERMISSIONS, Words({CRYPT_EXPORT}).data(), 0);
    DWORD length = 0;
    EXPECT_ERROR(CryptExportKey(kept, 0, PLAINTEXTKEYBLOB, 0, nullptr, &length), NTE_BAD_KEY_STATE);

    // The token chains blocks in CBC or not at all.
    const Bytes blob = PlaintextBlob(CALG_AES_128, RandomBytes(16));
    const HCRYPTKEY key = ours.Import(blob);
    for (const u32 mode : {u32{CRYPT_MODE_OFB}, u32{CRYPT_MODE_CFB}}) {
        EXPECT_ERROR(CryptSetKeyParam(key, KP_MODE, Words({mode}).data(), 0), NTE_BAD_FLAGS) << mode;
    }
    // A refused mode must leave the old one in force. The encryption below confirms it by its
    // result, not just by what the parameter says.
    EXPECT_EQ(AsWord(KeyParam(key, KP_MODE)), u32{CRYPT_MODE_CBC});
    EXPECT_EQ(Encrypt(key, kMessage), Encrypt(theirs.Import(blob), kMessage));

    // The blob is complete for what it declares, 8 bits and one byte of modulus, so the layout
    // gives no cause to refuse it. Such a key has no room for the 11 bytes that PKCS #1 takes.
    const Bytes tiny = Join({Hex("0602 0000"), Words({CALG_RSA_KEYX, 0x31415352, 8, 65537}), Hex("C5")});
    HCRYPTKEY imported = 0;
    EXPECT_ERROR(CryptImportKey(ours, tiny.data(), Size32(tiny), 0, 0, &imported), NTE_BAD_DATA);
}

// A program that checks a key's rights before it uses it finds those that the key has, and they are those that
// Windows' providers give: every session key encrypts, decrypts, reads, writes and makes MACs, and exports only when it
// was made exportable.
TEST_P(Programs, SessionKeysHaveTheRightsThatTheyWorkWith) {
    constexpr u32 kEveryUse = CRYPT_ENCRYPT | CRYPT_DECRYPT | CRYPT_READ | CRYPT_WRITE | CRYPT_MAC;
    const sim::User user(sim::KnowsPin(kUserPin));
    const Provider ours("rights", CRYPT_NEWKEYSET);
    ours.LogIn();
    const Provider theirs = Provider::Software();
    const Bytes plaintext = PlaintextBlob(CALG_AES_128, RandomBytes(16));
    for (const Provider* provider : {&ours, &theirs}) {
        SCOPED_TRACE(provider == &ours ? "ours" : "theirs");
        const HCRYPTKEY pair = provider->Generate(AT_KEYEXCHANGE);
        // Wrapped keys are made by the software provider in both rounds, so it needs the public
        // half of whichever pair is to open them.
        const HCRYPTKEY pairThere = theirs.Import(Export(pair, PUBLICKEYBLOB));
        const auto derived = [&](ALG_ID alg, DWORD flags) {
            HCRYPTKEY key = 0;
            Require(CryptDeriveKey(*provider, alg, provider->Hash(CALG_SHA1, kMessage), flags, &key), "a derivation");
            return key;
        };
        // The wrapped key is exportable where it was made. Whether its copy may be exported
        // depends on the flags of the import alone, which is what the last two rows compare.
        const auto wrapped = [&](ALG_ID alg, DWORD flags) {
            return provider->Import(Export(theirs.Generate(alg, CRYPT_EXPORTABLE), SIMPLEBLOB, pairThere), pair, flags);
        };
        // The import helper asks for an exportable key unless it is told otherwise, so the row
        // that must not export passes 0 as its flags.
        const struct {
            const char* made;
            HCRYPTKEY key;
            u32 rights;
        } keys[] = {
            {"generated", provider->Generate(CALG_3DES), kEveryUse},
            {"generated to export", provider->Generate(CALG_AES_128, CRYPT_EXPORTABLE), kEveryUse | CRYPT_EXPORT},
            {"derived", derived(CALG_3DES, 0), kEveryUse},
            {"derived to export", derived(CALG_AES_128, CRYPT_EXPORTABLE), kEveryUse | CRYPT_EXPORT},
            {"from plain text", provider->Import(plaintext, 0, 0), kEveryUse},
            {"from plain text to export", provider->Import(plaintext), kEveryUse | CRYPT_EXPORT},
            {"unwrapped", wrapped(CALG_3DES, 0), kEveryUse},
            {"unwrapped to export", wrapped(CALG_AES_128, CRYPT_EXPORTABLE), kEveryUse | CRYPT_EXPORT},
        };
        for (const auto& made : keys) {
            // The rights are compared as a whole, so one too many fails like one too few. The
            // round trip after it shows that the key really encrypts and decrypts.
            EXPECT_EQ(AsWord(KeyParam(made.key, KP_PERMISSIONS)), made.rights) << made.made;
            EXPECT_EQ(Decrypt(made.key, Encrypt(made.key, kMessage)), Bytes(kMessage.begin(), kMessage.end()));
        }
    }
}

// A SIMPLEBLOB that another key wrapped, or one spoiled on the way, is not for this one.
TEST_P(Programs, ASessionKeyWrappedForAnotherPairIsBadData) {
    const sim::User user(sim::KnowsPin(kUserPin));
    const Provider ours("unwrapping", CRYPT_NEWKEYSET);
    ours.LogIn();
    const Provider theirs = Provider::Software();
    // Another software context, whose exchange pair differs from those that try to open the blob.
    const Provider elsewhere = Provider::Software();
    const HCRYPTKEY otherPublic = theirs.Import(Export(elsewhere.Generate(AT_KEYEXCHANGE), PUBLICKEYBLOB));
    const Bytes forAnother = Export(theirs.Generate(CALG_3DES, CRYPT_EXPORTABLE), SIMPLEBLOB, otherPublic);
    for (const Provider* provider : {&ours, &theirs}) {
        SCOPED_TRACE(provider == &ours ? "ours" : "theirs");
        const HCRYPTKEY pair = provider->Generate(AT_KEYEXCHANGE);
        // This blob is wrapped for the right pair and would open; only the changed byte after it
        // makes it bad.
        Bytes spoiled = Export(theirs.Generate(CALG_3DES, CRYPT_EXPORTABLE), SIMPLEBLOB,
                               theirs.Import(Export(pair, PUBLICKEYBLOB)));
        // For a block of 128 bytes this changes bit 1022 of the number.
        spoiled.back() ^= 0x40;  // the most significant byte of the RSA block
        for (const Bytes& blob : {forAnother, spoiled}) {
            HCRYPTKEY key = 0;
            EXPECT_ERROR(CryptImportKey(*provider, blob.data(), Size32(blob), pair, 0, &key), NTE_BAD_DATA);
        }
    }
}

// A key pulled while it opens a SIMPLEBLOB has gone; the blob is not to blame, and the program is not told that it is.
TEST_P(Programs, AKeyPulledWhileItUnwrapsASessionKeyIsRemovedNotBadData) {
    const sim::User user(sim::KnowsPin(kUserPin));
    const Provider ours("pulled", CRYPT_NEWKEYSET);
    ours.LogIn();
    const Provider theirs = Provider::Software();
    const HCRYPTKEY pair = ours.Generate(AT_KEYEXCHANGE);
    const Bytes blob =
        Export(theirs.Generate(CALG_3DES, CRYPT_EXPORTABLE), SIMPLEBLOB, theirs.Import(Export(pair, PUBLICKEYBLOB)));
    // One import that succeeds shows how many commands an import takes. If it were five, the key
    // would be pulled at the fifth command of the next. Both imports use the same blob and pair,
    // so that the count holds for the second.
    const size_t before = pc.key(0).commandCount();
    CryptDestroyKey(ours.Import(blob, pair, 0));
    // The decryption is the last command of an import.
    pc.key(0).PullAtCommand(pc.key(0).commandCount() - before);
    HCRYPTKEY key = 0;
    EXPECT_FALSE(CryptImportKey(ours, blob.data(), Size32(blob), pair, 0, &key));
    // Read at once, before another call can replace it.
    const DWORD error = GetLastError();
    // Any code that names some other cause will do; only bad data, or no error at all, is wrong.
    EXPECT_NE(ErrorText(error), ErrorText(NTE_BAD_DATA));
    EXPECT_NE(error, 0U);
}

// Windows' providers set the last error only when they fail. crypt32, for one, destroys what it made after a refusal,
// and its caller must still find why it was refused.
TEST_P(Programs, ASuccessLeavesTheLastErrorAsItWas) {
    // The value is an error that the provider itself could set, but none of the calls below
    // should.
    constexpr auto kEarlier = static_cast<DWORD>(NTE_BAD_DATA);
    const sim::User user(sim::KnowsPin(kUserPin));
    const Provider ours("errors", CRYPT_NEWKEYSET);
    ours.LogIn();
    const Provider theirs = Provider::Software();
    for (const Provider* provider : {&ours, &theirs}) {
        SCOPED_TRACE(provider == &ours ? "ours" : "theirs");
        // Plants the earlier error, makes the call, and wants it to succeed with the error still
        // there. The error is compared as text, so that a failure can be read.
        const auto keeps = [](const char* what, const std::function<BOOL()>& call) {
            SetLastError(kEarlier);
            EXPECT_TRUE(call()) << what;
            EXPECT_EQ(ErrorText(GetLastError()), ErrorText(kEarlier)) << what;
        };
        // The calls below share these variables by reference and depend on their order: the key
        // that one makes is used by the next, and the length that the encryption leaves is what
        // the decryption reads.
        HCRYPTKEY key = 0;
        HCRYPTKEY pair = 0;
        HCRYPTHASH hash = 0;
        Bytes buffer(64);
        DWORD length = 16;
        const u32 mode = CRYPT_MODE_CBC;
        keeps("CryptGenKey", [&] { return CryptGenKey(*provider, CALG_AES_128, CRYPT_EXPORTABLE, &key); });
        // Wine's software provider leaves an error of its own behind when it makes a pair.
        if (provider == &ours) {
            keeps("CryptGenKey of a pair", [&] { return CryptGenKey(*provider, AT_KEYEXCHANGE, 0, &pair); });
        } else {
            // Made outside the check, because the next call needs a pair to find.
            provider->Generate(AT_KEYEXCHANGE);
        }
        keeps("CryptGetUserKey", [&] { return CryptGetUserKey(*provider, AT_KEYEXCHANGE, &pair); });
        keeps("CryptSetKeyParam", [&] { return CryptSetKeyParam(key, KP_MODE, BytesOf(mode).data(), 0); });
        keeps("CryptGetKeyParam", [&] { return CryptGetKeyParam(key, KP_ALGID, buffer.data(), &length, 0); });
        keeps("CryptExportKey", [&] {
            length = Size32(buffer);
            return CryptExportKey(key, 0, PLAINTEXTKEYBLOB, 0, buffer.data(), &length);
        });
        keeps("CryptEncrypt", [&] {
            // 16 bytes are a full block, so padding adds another and the result has 32. The buffer
            // of 64 has room for it.
            length = 16;
            return CryptEncrypt(key, 0, TRUE, 0, buffer.data(), &length, Size32(buffer));
        });
        keeps("CryptDecrypt", [&] { return CryptDecrypt(key, 0, TRUE, 0, buffer.data(), &length); });
        keeps("CryptCreateHash", [&] { return CryptCreateHash(*provider, CALG_SHA1, 0, 0, &hash); });
        keeps("CryptHashData", [&] { return CryptHashData(hash, kMessage.data(), Size32(kMessage), 0); });
        keeps("CryptGetHashParam", [&] {
            length = Size32(buffer);
            return CryptGetHashParam(hash, HP_HASHVAL, buffer.data(), &length, 0);
        });
        keeps("CryptDestroyHash", [&] { return CryptDestroyHash(hash); });
        keeps("CryptGetProvParam", [&] {
            length = Size32(buffer);
            return CryptGetProvParam(*provider, PP_ENUMALGS, buffer.data(), &length, CRYPT_FIRST);
        });
        keeps("CryptGenRandom", [&] { return CryptGenRandom(*provider, 16, buffer.data()); });
        // Comes after everything that uses the key. Destroying handles is checked like the rest,
        // because programs clean up after a failure and read the error afterwards.
        keeps("CryptDestroyKey", [&] { return CryptDestroyKey(key); });
        keeps("CryptDestroyKey of a pair", [&] { return CryptDestroyKey(pair); });
    }
}

// A program that asks first what the provider does, before it makes a key, finds every cipher that it can make.
TEST_P(Programs, EveryCipherThatTheProviderMakesIsListed) {
    // A context without a container is enough, since these questions and session keys need no
    // pair.
    const Provider ours(nullptr, CRYPT_VERIFYCONTEXT);
    const Provider theirs = Provider::Software();
    for (const Provider* provider : {&ours, &theirs}) {
        SCOPED_TRACE(provider == &ours ? "ours" : "theirs");
        std::vector<ALG_ID> listed, listedLong;
        // Sized for the longer of the two records, so it serves both listings.
        BYTE row[sizeof(PROV_ENUMALGS_EX)];
        DWORD length = sizeof(row);
        // CRYPT_FIRST starts the list and 0 goes on with it. The call overwrites the length, so it
        // has to be set again before each next row. The loop ends on any failure, and the check
        // after it makes sure that the reason was the end of the list.
        for (DWORD flags = CRYPT_FIRST; CryptGetProvParam(*provider, PP_ENUMALGS, row, &length, flags); flags = 0) {
            listed.push_back(reinterpret_cast<PROV_ENUMALGS*>(row)->aiAlgid);
            length = sizeof(row);
        }
        EXPECT_EQ(ErrorText(GetLastError()), ErrorText(ERROR_NO_MORE_ITEMS));
        length = sizeof(row);
        for (DWORD flags = CRYPT_FIRST; CryptGetProvParam(*provider, PP_ENUMALGS_EX, row, &length, flags); flags = 0) {
            const auto& entry = *reinterpret_cast<PROV_ENUMALGS_EX*>(row);
            listedLong.push_back(entry.aiAlgid);
            HCRYPTKEY key = 0;
            // The shortest and the longest key that the row names are made.
            if (GET_ALG_CLASS(entry.aiAlgid) == ALG_CLASS_DATA_ENCRYPT) {
                // The length in bits goes into the upper half of the flags, as for a pair.
                for (const DWORD bits : {entry.dwMinLen, entry.dwMaxLen}) {
                    EXPECT_DONE(CryptGenKey(*provider, entry.aiAlgid, bits << 16, &key)) << entry.szName << bits;
                }
            }
            length = sizeof(row);
        }
        EXPECT_EQ(listed, listedLong);
        // The opposite direction: what CryptGenKey makes must be in the list. A cipher that the
        // provider does not make is passed over, as it need not be listed.
        for (const int id : {CALG_RC4, CALG_DES, CALG_3DES_112, CALG_3DES, CALG_AES_128, CALG_AES_256}) {
            const auto cipher = static_cast<ALG_ID>(id);
            HCRYPTKEY key = 0;
            if (!CryptGenKey(*provider, cipher, 0, &key)) continue;
            EXPECT_NE(std::ranges::count(listed, cipher), 0) << cipher;
        }
    }
}

// A peer that asks for a short RC4 key gets one of that length, or a refusal; never a longer key than it asked for.
TEST_P(Programs, AnRc4KeyHasTheLengthItWasAskedFor) {
    const Provider ours(nullptr, CRYPT_VERIFYCONTEXT);
    const Provider theirs = Provider::Software();
    for (const Provider* provider : {&ours, &theirs}) {
        SCOPED_TRACE(provider == &ours ? "ours" : "theirs");
        // The shortest and the longest length allowed, with one in between.
        for (const u32 bits : {40U, 56U, 128U}) {
            const HCRYPTKEY key = provider->Generate(CALG_RC4, bits << 16 | CRYPT_EXPORTABLE);
            EXPECT_EQ(AsWord(KeyParam(key, KP_KEYLEN)), bits);
            // For 40 bits that is 8 + 4 + 5 = 17 bytes. A key that was silently made longer would
            // show here even if KP_KEYLEN reported the length asked for.
            EXPECT_EQ(Export(key, PLAINTEXTKEYBLOB).size(), sizeof(BLOBHEADER) + sizeof(DWORD) + bits / 8) << bits;
            EXPECT_EQ(Decrypt(key, Encrypt(key, kMessage)), Bytes(kMessage.begin(), kMessage.end()));
        }
        // One byte below the shortest length and one byte above the longest.
        for (const u32 bits : {32U, 136U}) {
            HCRYPTKEY key = 0;
            EXPECT_ERROR(CryptGenKey(*provider, CALG_RC4, bits << 16, &key), NTE_BAD_DATA) << bits;
        }
    }
}

// As a mail program opens an envelope: Wine's CryptDecryptMessage is a stub.
BOOL OpenEnvelope(HCRYPTPROV provider, DWORD keySpec, ByteSpan message, DWORD recipient, Bytes& content) {
    HCRYPTMSG msg = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr);
    if (!msg) return FALSE;
    CMSG_CTRL_DECRYPT_PARA decrypt{};
    decrypt.cbSize = sizeof(decrypt);
    decrypt.hCryptProv = provider;
    decrypt.dwKeySpec = keySpec;
    decrypt.dwRecipientIndex = recipient;
    DWORD length = 0;
    BOOL done = CryptMsgUpdate(msg, message.data(), Size32(message), TRUE) &&
                CryptMsgControl(msg, 0, CMSG_CTRL_DECRYPT, &decrypt) &&
                CryptMsgGetParam(msg, CMSG_CONTENT_PARAM, 0, nullptr, &length);
    content.resize(length);
    done = done && CryptMsgGetParam(msg, CMSG_CONTENT_PARAM, 0, content.data(), &length);
    content.resize(done ? length : 0);
    // Closing the message may change the last error, so it is saved and put back for the caller.
    const DWORD error = GetLastError();
    CryptMsgClose(msg);
    SetLastError(error);
    return done;
}

// By the system's provider, to one certificate.
Bytes SealEnvelope(const CERT_CONTEXT* recipient, ByteSpan content) {
    CRYPT_ENCRYPT_MESSAGE_PARA para{};
    para.cbSize = sizeof(para);
    para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    para.ContentEncryptionAlgorithm.pszObjId = const_cast<char*>(szOID_RSA_DES_EDE3_CBC);
    return Fetch([&](BYTE* out, DWORD* length) {
        return CryptEncryptMessage(&para, 1, &recipient, content.data(), Size32(content), out, length);
    });
}

// The caller owns the context and has to free it.
const CERT_CONTEXT* CertificateOf(ByteSpan der) {
    const CERT_CONTEXT* cert =
        CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), Size32(der));
    if (!cert) throw std::runtime_error("a certificate that does not parse");
    return cert;
}

Bytes CertificateFor(HCRYPTKEY pair, const char* subject) {
    // Skips the header and the RSAPUBKEY, 8 and 12 bytes, and turns the modulus round for the
    // reference key.
    const ReferenceKey key = ReferenceKey::RsaPublic(Reversed(ByteSpan(Export(pair, PUBLICKEYBLOB)).subspan(20)));
    return key.Certificate({.subject = subject, .keyUsage = "keyEncipherment"});
}

// A mail program's whole round: the system's provider seals a message to the certificate on the key, and the program
// opens it with the key that the certificate in the provider's store leads to. What it cannot open it refuses as
// Windows' software provider does, with the same last error.
TEST_P(Programs, AMailProgramOpensAnEnvelopeToTheCertificateOnTheKey) {
    const sim::User user(sim::KnowsPin(kUserPin));
    const Provider ours("mail", CRYPT_NEWKEYSET);
    ours.LogIn();
    const HCRYPTKEY ourPair = ours.Generate(AT_KEYEXCHANGE);
    EXPECT_DONE(CryptSetKeyParam(ourPair, KP_CERTIFICATE, CertificateFor(ourPair, "Mail").data(), 0));
    const auto store = reinterpret_cast<HCERTSTORE>(AsWord(ours.Param(PP_USER_CERTSTORE)));
    const CERT_CONTEXT* ourCert = CertEnumCertificatesInStore(store, nullptr);
    ASSERT_TRUE(ourCert);
    HCRYPTPROV linked = 0;
    DWORD keySpec = 0;
    BOOL mustRelease = FALSE;
    // The program gets its context from the certificate and not from the one that made the pair,
    // so the link that the store attached is what the opening depends on.
    Require(CryptAcquireCertificatePrivateKey(ourCert, 0, nullptr, &linked, &keySpec, &mustRelease), "the link");
    EXPECT_EQ(keySpec, DWORD{AT_KEYEXCHANGE});

    const Provider theirs = Provider::Software();
    const HCRYPTKEY theirPair = theirs.Generate(AT_KEYEXCHANGE);
    const Bytes theirDer = CertificateFor(theirPair, "Software");
    const CERT_CONTEXT* theirCert = CertificateOf(theirDer);
    const Provider elsewhere = Provider::Software();
    // The provider behind this certificate takes no part in the opening; messages to it stand for
    // those that neither side can open.
    const CERT_CONTEXT* otherCert = CertificateOf(CertificateFor(elsewhere.Generate(AT_KEYEXCHANGE), "Another"));

    const Bytes letter = RandomBytes(45);  // the last block holds 3 bytes of padding
    const Bytes toAnother = SealEnvelope(otherCert, letter);
    for (const bool ourSide : {true, false}) {
        SCOPED_TRACE(ourSide ? "ours" : "theirs");
        // Our side decrypts through the linked context, the other through the software provider
        // directly. The same checks then run on both.
        const HCRYPTPROV provider = ourSide ? linked : HCRYPTPROV{theirs};
        const Bytes sealed = SealEnvelope(ourSide ? ourCert : theirCert, letter);
        Bytes opened;
        EXPECT_DONE(OpenEnvelope(provider, AT_KEYEXCHANGE, sealed, 0, opened));
        EXPECT_EQ(opened, letter);

        // The content ends the message; turning a bit of the block before the last spoils the padding.
        Bytes spoiled = sealed;
        // The last 8 bytes are the last block, so this is the last byte of the block before. In
        // CBC its change passes straight into the last byte of the padding: 03 03 03 becomes 03 03
        // 02. A check of the count alone would accept that; the other padding bytes give it away.
        spoiled[spoiled.size() - 9] ^= 1;
        const struct {
            const char* what;
            ByteSpan message;
            DWORD recipient;
            i64 error;
        } refusals[] = {
            {"for another", toAnother, 0, NTE_BAD_DATA},
            {"spoiled", spoiled, 0, NTE_BAD_DATA},
            {"no such recipient", sealed, 1, CRYPT_E_INVALID_INDEX},
        };
        for (const auto& refusal : refusals) {
            // Index 1 is out of range, as each message was sealed to a single certificate.
            EXPECT_ERROR(OpenEnvelope(provider, AT_KEYEXCHANGE, refusal.message, refusal.recipient, opened),
                         refusal.error)
                << refusal.what;
        }
    }
    // The certificates go before the store closes, since the check on closing reports any of its
    // own that is still held.
    for (const CERT_CONTEXT* cert : {ourCert, theirCert, otherCert}) CertFreeCertificateContext(cert);
    // The context belongs to the caller only if the search said so.
    if (mustRelease) CryptReleaseContext(linked, 0);
    EXPECT_DONE(CertCloseStore(store, CERT_CLOSE_STORE_CHECK_FLAG));
}

TEST_P(Programs, ARenewedCertificateLeavesTheOldExchangeKeyDecrypting) {
    const sim::User user(sim::KnowsPin(kUserPin));
    const auto publicKey = [](HCRYPTKEY pair) {
        return ReferenceKey::RsaPublic(Reversed(ByteSpan(Export(pair, PUBLICKEYBLOB)).subspan(20)));
    };
    // The old and the new pair are in two containers on the same key, each with its own
    // certificate.
    const Provider old("2025", CRYPT_NEWKEYSET);
    old.LogIn();
    const ReferenceKey oldKey = publicKey(old.Generate(AT_KEYEXCHANGE));
    HCRYPTKEY pair = 0;
    EXPECT_DONE(CryptGetUserKey(old, AT_KEYEXCHANGE, &pair));
    EXPECT_DONE(CryptSetKeyParam(pair, KP_CERTIFICATE, oldKey.Certificate().data(), 0));
    const Bytes secret = RandomBytes(16);
    // Encrypted before the renewal, with the old public key, and reversed into CryptoAPI's byte
    // order.
    const Bytes sentBefore = Reversed(oldKey.Encrypt(secret));
    // Nor does a new exchange certificate make the owner's signature pair one that is never needed again.
    const ReferenceKey signingKey = publicKey(old.Generate(AT_SIGNATURE));
    EXPECT_DONE(CryptGetUserKey(old, AT_SIGNATURE, &pair));
    EXPECT_DONE(CryptSetKeyParam(pair, KP_CERTIFICATE, signingKey.Certificate({.serial = 3}).data(), 0));

    const Provider renewed("2026", CRYPT_NEWKEYSET);
    const ReferenceKey newKey = publicKey(renewed.Generate(AT_KEYEXCHANGE));
    EXPECT_DONE(CryptGetUserKey(renewed, AT_KEYEXCHANGE, &pair));
    // The certificate differs from the old exchange certificate in serial number and key, but
    // names the same default subject, as a renewal does. Storing it must not cost the old
    // container anything.
    EXPECT_DONE(CryptSetKeyParam(pair, KP_CERTIFICATE, newKey.Certificate({.serial = 2}).data(), 0));

    // Both old pairs are fetched again after the renewal, through the old context, and each has to
    // do its work: the exchange pair opens the earlier message and the signature pair signs.
    HCRYPTKEY kept = 0;
    EXPECT_DONE(CryptGetUserKey(old, AT_KEYEXCHANGE, &kept));
    EXPECT_EQ(Decrypt(kept, sentBefore), secret);
    EXPECT_DONE(CryptGetUserKey(old, AT_SIGNATURE, &kept));
    const HCRYPTHASH hash = old.Hash(CALG_SHA_256, kMessage);
    EXPECT_TRUE(signingKey.VerifiesMessage(KV_HASH_SHA256, kMessage, Reversed(Sign(hash))));
}

TEST_P(Programs, ATransactionThatReadsTwoWaysIsNotSigned) {
    // This user approves on the card whenever a dialog appears. A document that got as far as a
    // question would therefore be signed, so the refusals below cannot be put down to a missing
    // approval.
    const sim::User user(sim::KnowsPin(kUserPin), [this](const sim::Dialog&) { card.Press(sim::Button::Approve); });
    const Provider ours("payments", CRYPT_NEWKEYSET);
    ours.LogIn();
    ours.Generate(AT_SIGNATURE);
    const std::string head = R"(<?xml version="1.0" encoding="UTF-8"?>)";
    const std::string shown = "<T><D><M><k>Amount:</k><v>10.00</v></M></D></T>";
    // In each of these, two readers could disagree about what is being paid: a second value or
    // label, a second document, text or a comment after the end, a zero byte that would end a C
    // string early, or a value broken up by markup.
    const std::string ambiguous[] = {
        head + "<T><D><M><k>Amount:</k><v>1000000.00</v><v>10.00</v></M></D></T>",
        head + "<T><D><M><k>Fee:</k><k>Amount:</k><v>10.00</v></M></D></T>",
        head + shown + "<T><D><M><k>Amount:</k><v>1000000.00</v></M></D></T>",
        head + "<X/>" + shown,
        head + shown + "1000000.00",
        head + shown + "<!-- 1000000.00 -->",
        head + shown + "<T><D><M><k>Amount:</k><v>1000000.00</v></M></D>",
        head + shown + std::string(1, '\0') + "<T><D><M><k>Amount:</k><v>1000000.00</v></M></D></T>",
        head + "<T><D><M><k>Amount:</k><v>10<!-- -->00000.00</v></M></D></T>",
        head + "<T><D><M><k>Amount:</k><v>10<![CDATA[00000]]>.00</v></M></D></T>",
        head + "<T><D><M><k>Amount:</k><v>10<b/>00000.00</v></M></D></T>",
    };
    for (const std::string& document : ambiguous) EXPECT_ERROR(TrySign(ours, document), SLOT_E_HASH_STATE) << document;
    // The refusals came before anything was shown on the card for approval.
    EXPECT_EQ(card.QuestionCount(), 0U);

    // Text that a comment only precedes is read whole, on the computer as on the key.
    card.SetButton(sim::Button::None);
    EXPECT_DONE(TrySign(ours, head + "<T><D><M><k>Amount:</k><v><!-- checked -->1,250.00</v></M></D></T>"));
    EXPECT_EQ(card.Screen(), "Amount:1,250.00\n");
    // There is one notice, and it must show the same amount as the card's screen.
    ASSERT_EQ(user.Notices().size(), 1U);
    EXPECT_NE(user.Notices()[0].find("Amount:1,250.00"), std::string::npos) << user.Notices()[0];
}

TEST_P(Programs, APinPairIsReadNoFurtherThanItsFields) {
    const Provider ours("pins", CRYPT_NEWKEYSET);
    constexpr size_t kPage = 4096;
    // Two neighbouring pages, of which the second is then closed to any access. Reading a single
    // byte past the first page faults.
    auto* pages = static_cast<u8*>(VirtualAlloc(nullptr, 2 * kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_TRUE(pages);
    DWORD protection = 0;
    ASSERT_TRUE(VirtualProtect(pages + kPage, kPage, PAGE_NOACCESS, &protection));
    // IsBadReadPtr would take the fault to find out, which Wine cannot do under an emulator.
    MEMORY_BASIC_INFORMATION second{};
    // Confirms that the protection really took hold, because without it reading too far would go
    // unnoticed.
    ASSERT_EQ(VirtualQuery(pages + kPage, &second, sizeof(second)), sizeof(second));
    ASSERT_EQ(second.Protect, static_cast<DWORD>(PAGE_NOACCESS));
    // Both PINs fill their fields, and the second field ends where readable memory does.
    auto* pins = reinterpret_cast<CspPinPair*>(pages + kPage - sizeof(CspPinPair));
    // The fields are filled to the last byte, with no terminator. Reading one as a C string would
    // run on from the first PIN into the second, and from the second into the closed page.
    std::memset(pins->first, '1', sizeof(pins->first));
    std::memset(pins->second, '7', sizeof(pins->second));
    EXPECT_FALSE(CryptSetProvParam(ours, KV_PP_CHANGE_PIN, reinterpret_cast<const BYTE*>(pins), 0));
    EXPECT_FALSE(CryptSetProvParam(ours, KV_PP_UNBLOCK_PIN, reinterpret_cast<const BYTE*>(pins), 0));
    // The right PIN must still work after both refused attempts.
    ours.LogIn();
    VirtualFree(pages, 0, MEM_RELEASE);
}

}  // namespace
