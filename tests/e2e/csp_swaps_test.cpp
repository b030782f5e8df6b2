// A CryptoAPI context belongs to the key and the container that it was acquired for: another key in the same port,
// the same key pulled and put back, and a container that takes the index of the one a dialog was for.
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include <kvtoken/slot.h>

#include "build_settings.h"
#include "tests/e2e/crypto_api.h"
#include "tests/e2e/installation.h"
#include "tests/support/bytes.h"
#include "tests/support/reference_crypto.h"
#include "tests/support/slot_caller.h"
#include "tests/support/transaction.h"

using sim::EntersPin;
using sim::User;

namespace {

constexpr DWORD kRemovedCard = 0x80100069;  // SCARD_W_REMOVED_CARD
constexpr u32 kPairBits = 1024;
const ByteSpan kPlainData = TextBytes("plain data");

// Key A with `a-account`, its first container; key B, its twin but for the serial number, with `b-payroll`.
class Swaps : public testing::Test {
protected:
    Swaps() : api(pc.Export<SlotGetFunctionListFn>("SlotGetFunctionList")) { pc.AddKey(Options(1)); }

    static sim::CardOptions Options(u32 serial) { return {.serial = serial, .userPin = kUserPin}; }

    SlotId Slot() const { return api.Slots().at(0); }

    // The container, with a signature pair, at index 1 of the key in the first port.
    ReferenceKey NewAccount(const std::string& name) const {
        const SlotId slot = Slot();
        EXPECT_EQ(api.VerifyPin(slot, kUserPin), 0U);
        return api.Generate(api.NewContainer(slot, name), SLOT_KEYSPEC_SIGNATURE, kPairBits);
    }

    SlotCntHandle Find(const std::string& name) const {
        SlotCntHandle cnt = 0;
        return api.SlotCntFind(Slot(), name.c_str(), &cnt) == 0 ? cnt : 0;
    }

    // As a user does who swaps keys; the next listing of the keys finds B.
    ReferenceKey SwapInKeyB() {
        pc.SwapKey(0, Options(2));
        return NewAccount("b-payroll");
    }

    Installation pc;
    SlotCaller api;
};

BOOL TryAcquire(const char* container, DWORD flags) {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, container, KV_CSP_NAME, PROV_RSA_FULL, flags)) return FALSE;
    return flags == CRYPT_DELETEKEYSET || CryptReleaseContext(provider, 0);
}

Bytes Modulus(const KvKeyRecord& key) {
    return {key.rsa.n, key.rsa.n + key.keyLen};
}

// What the key in the first port holds as the container's pair; empty for none.
Bytes PairOnKey(const SlotCaller& api, SlotCntHandle cnt, u32 keySpec = SLOT_KEYSPEC_SIGNATURE) {
    KvKeyRecord key{};
    return api.SlotCntReadPubKey2(cnt, keySpec, &key) == 0 ? Modulus(key) : Bytes();
}

BOOL TrySign(HCRYPTHASH hash, Bytes& signature) {
    signature.assign(256, 0);
    DWORD length = Size32(signature);
    const BOOL done = CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, signature.data(), &length);
    signature.resize(done ? length : 0);
    return done;
}

HCRYPTHASH TryHash(HCRYPTPROV provider, ByteSpan data) {
    HCRYPTHASH hash = 0;
    if (!CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) return 0;
    CryptHashData(hash, data.data(), Size32(data), 0);
    return hash;
}

// Every entry of a context, with a hash and a pair made before the swap.
struct Entry {
    const char* name;
    std::function<BOOL(HCRYPTPROV provider, HCRYPTHASH hash, HCRYPTKEY pair)> call;
};

const Entry kEntries[] = {
    {"CryptSignHash",
     [](HCRYPTPROV, HCRYPTHASH hash, HCRYPTKEY) {
         Bytes signature;
         return TrySign(hash, signature);
     }},
    {"CryptCreateHash",
     [](HCRYPTPROV provider, HCRYPTHASH, HCRYPTKEY) {
         HCRYPTHASH hash = 0;
         return CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash);
     }},
    {"CryptHashData", [](HCRYPTPROV, HCRYPTHASH hash,
                         HCRYPTKEY) { return CryptHashData(hash, kPlainData.data(), Size32(kPlainData), 0); }},
    {"CryptGetHashParam",
     [](HCRYPTPROV, HCRYPTHASH hash, HCRYPTKEY) {
         Bytes value(64);
         DWORD length = Size32(value);
         return CryptGetHashParam(hash, HP_HASHVAL, value.data(), &length, 0);
     }},
    {"CryptGetUserKey",
     [](HCRYPTPROV provider, HCRYPTHASH, HCRYPTKEY) {
         HCRYPTKEY key = 0;
         return CryptGetUserKey(provider, AT_SIGNATURE, &key);
     }},
    {"CryptGenKey",
     [](HCRYPTPROV provider, HCRYPTHASH, HCRYPTKEY) {
         HCRYPTKEY key = 0;
         return CryptGenKey(provider, AT_SIGNATURE, 0, &key);
     }},
    {"CryptGenKey of a session key",
     [](HCRYPTPROV provider, HCRYPTHASH, HCRYPTKEY) {
         HCRYPTKEY key = 0;
         return CryptGenKey(provider, CALG_AES_128, 0, &key);
     }},
    {"CryptExportKey",
     [](HCRYPTPROV, HCRYPTHASH, HCRYPTKEY pair) {
         DWORD length = 0;
         return CryptExportKey(pair, 0, PUBLICKEYBLOB, 0, nullptr, &length);
     }},
    {"CryptGetKeyParam",
     [](HCRYPTPROV, HCRYPTHASH, HCRYPTKEY pair) {
         DWORD bits = 0;
         DWORD length = sizeof(bits);
         return CryptGetKeyParam(pair, KP_KEYLEN, reinterpret_cast<BYTE*>(&bits), &length, 0);
     }},
    {"CryptGetProvParam of the container",
     [](HCRYPTPROV provider, HCRYPTHASH, HCRYPTKEY) {
         char name[65] = {};
         DWORD length = sizeof(name);
         return CryptGetProvParam(provider, PP_CONTAINER, reinterpret_cast<BYTE*>(name), &length, 0);
     }},
    {"CryptGetProvParam of the serial number",
     [](HCRYPTPROV provider, HCRYPTHASH, HCRYPTKEY) {
         char serial[65] = {};
         DWORD length = sizeof(serial);
         return CryptGetProvParam(provider, KV_PP_SERIAL, reinterpret_cast<BYTE*>(serial), &length, 0);
     }},
    {"CryptSetProvParam",
     [](HCRYPTPROV provider, HCRYPTHASH, HCRYPTKEY) {
         return CryptSetProvParam(provider, PP_SIGNATURE_PIN, TextBytes(kUserPin).data(), 0);
     }},
    {"CryptGenRandom",
     [](HCRYPTPROV provider, HCRYPTHASH, HCRYPTKEY) {
         BYTE random[16] = {};
         return CryptGenRandom(provider, sizeof(random), random);
     }},
};

TEST_F(Swaps, AContextOnKeyAAnswersRemovedWhenKeyBIsInItsPortAndSignsNothing) {
    const ReferenceKey accountKey = NewAccount("a-account");
    HCRYPTPROV provider = 0;
    ASSERT_TRUE(CryptAcquireContextA(&provider, "a-account", KV_CSP_NAME, PROV_RSA_FULL, 0));
    EXPECT_DONE(CryptSetProvParam(provider, PP_SIGNATURE_PIN, TextBytes(kUserPin).data(), 0));
    const HCRYPTHASH hash = TryHash(provider, kPlainData);
    HCRYPTKEY pair = 0;
    ASSERT_TRUE(CryptGetUserKey(provider, AT_SIGNATURE, &pair));
    Bytes signature;
    ASSERT_TRUE(TrySign(hash, signature));
    EXPECT_TRUE(accountKey.VerifiesMessage(KV_HASH_SHA256, kPlainData, Reversed(signature)));

    const ReferenceKey payrollKey = SwapInKeyB();
    const SlotCntHandle payroll = Find("b-payroll");
    const u32 triesBefore = api.Info(Slot()).pinTriesLeft;
    for (const Entry& entry : kEntries) EXPECT_ERROR(entry.call(provider, hash, pair), kRemovedCard) << entry.name;
    // So it stays, until the context is released.
    for (const Entry& entry : kEntries) EXPECT_ERROR(entry.call(provider, hash, pair), kRemovedCard) << entry.name;

    // B is as it was: its container, its pair and its PIN tries.
    EXPECT_EQ(Find("b-payroll"), payroll);
    EXPECT_EQ(PairOnKey(api, payroll), Modulus(payrollKey.PublicRecord()));
    EXPECT_EQ(api.Info(Slot()).pinTriesLeft, triesBefore);
    // Cleaning up still works, and the context is released.
    EXPECT_DONE(CryptDestroyHash(hash));
    EXPECT_DONE(CryptDestroyKey(pair));
    EXPECT_DONE(CryptReleaseContext(provider, 0));
}

TEST_F(Swaps, KeyAPutBackGoesOnWhileWhatLivedOnlyOnTheKeyIsGone) {
    const ReferenceKey accountKey = NewAccount("a-account");
    HCRYPTPROV provider = 0;
    ASSERT_TRUE(CryptAcquireContextA(&provider, "a-account", KV_CSP_NAME, PROV_RSA_FULL, 0));
    const HCRYPTHASH before = TryHash(provider, TextBytes("made before the pull"));
    ASSERT_NE(before, 0U);
    HCRYPTKEY pair = 0;
    ASSERT_TRUE(CryptGetUserKey(provider, AT_SIGNATURE, &pair));

    pc.key(0).Pull();
    api.Slots();
    EXPECT_ERROR(TryHash(provider, kPlainData) != 0, kRemovedCard);
    pc.key(0).Plug();
    api.Slots();

    // The context finds its container again, and signs with its pair.
    EXPECT_DONE(CryptSetProvParam(provider, PP_SIGNATURE_PIN, TextBytes(kUserPin).data(), 0));
    const HCRYPTHASH after = TryHash(provider, kPlainData);
    ASSERT_NE(after, 0U);
    Bytes signature;
    EXPECT_DONE(TrySign(after, signature));
    EXPECT_TRUE(accountKey.VerifiesMessage(KV_HASH_SHA256, kPlainData, Reversed(signature)));
    EXPECT_DONE(CryptVerifySignatureW(after, signature.data(), Size32(signature), pair, nullptr, 0));
    // The hash of the earlier attach is gone with it, and never stands for the one made since.
    EXPECT_ERROR(TrySign(before, signature), kRemovedCard);
    Bytes value(32);
    DWORD length = Size32(value);
    EXPECT_ERROR(CryptGetHashParam(before, HP_HASHVAL, value.data(), &length, 0), kRemovedCard);
    EXPECT_ERROR(CryptHashData(before, kPlainData.data(), Size32(kPlainData), 0), kRemovedCard);
    EXPECT_DONE(CryptDestroyHash(before));
    EXPECT_DONE(CryptReleaseContext(provider, 0));
}

// Between two calls of a context, another program deletes `a-account` and makes `renewed` at its index.
TEST_F(Swaps, AContainerThatTookTheIndexBetweenTwoCallsIsLeftAlone) {
    NewAccount("a-account");
    HCRYPTPROV provider = 0;
    ASSERT_TRUE(CryptAcquireContextA(&provider, "a-account", KV_CSP_NAME, PROV_RSA_FULL, 0));
    api.SlotCntDelete(Find("a-account"), SLOT_DELETE_CONTAINER);
    const ReferenceKey renewedKey = NewAccount("renewed");

    const auto* administrator = reinterpret_cast<const BYTE*>(KV_INITIAL_SO_PIN);
    EXPECT_ERROR(CryptSetProvParam(provider, KV_PP_DELETE_CONTAINER, administrator, 0), NTE_BAD_KEYSET);
    HCRYPTKEY pair = 0;
    EXPECT_ERROR(CryptGetUserKey(provider, AT_SIGNATURE, &pair), NTE_BAD_KEYSET);
    EXPECT_EQ(PairOnKey(api, Find("renewed")), Modulus(renewedKey.PublicRecord()));
    EXPECT_DONE(CryptReleaseContext(provider, 0));
}

// A fresh key asks for a new PIN before its first signature. Key B, as fresh, comes into the port while it asks.
TEST_F(Swaps, ANewPinAskedForOnKeyAIsNeverSetOnKeyB) {
    pc.SwapKey(0, {.serial = 3, .userPin = ""});
    ASSERT_EQ(api.VerifyPin(Slot(), KV_INITIAL_USER_PIN), 0U);
    api.Generate(api.NewContainer(Slot(), "a-account"), SLOT_KEYSPEC_SIGNATURE, kPairBits);
    api.SlotClearSecureState(Slot());
    HCRYPTPROV provider = 0;
    ASSERT_TRUE(CryptAcquireContextA(&provider, "a-account", KV_CSP_NAME, PROV_RSA_FULL, 0));
    const HCRYPTHASH hash = TryHash(provider, kPlainData);

    User user({[&](const sim::Dialog& dialog) {
                   pc.SwapKey(0, {.serial = 4, .userPin = ""});
                   api.Slots();
                   sim::Presses(sim::DialogButton::Ok)(dialog);
               },
               sim::ChangesPin(KV_INITIAL_USER_PIN, kUserPin), EntersPin(kUserPin)});
    Bytes signature;
    EXPECT_ERROR(TrySign(hash, signature), kRemovedCard);
    user.End();
    EXPECT_EQ(user.Dialogs().size(), 1U);
    // B keeps its initial PIN.
    EXPECT_EQ(api.VerifyPin(Slot(), KV_INITIAL_USER_PIN), 0U);
    EXPECT_DONE(CryptDestroyHash(hash));
    EXPECT_DONE(CryptReleaseContext(provider, 0));
}

// A pair handle stands for the pair that it was made for. Between two calls another program deletes `a-account` and
// makes it anew, with new pairs: the handles taken before answer NTE_BAD_KEY, and those taken after use the new pairs.
TEST_F(Swaps, APairHandleOutlivesNoPairMadeAnewUnderItsName) {
    const User user(sim::KnowsPin(kUserPin));
    NewAccount("a-account");
    api.Generate(Find("a-account"), SLOT_KEYSPEC_EXCHANGE, kPairBits);
    HCRYPTPROV provider = 0;
    ASSERT_TRUE(CryptAcquireContextA(&provider, "a-account", KV_CSP_NAME, PROV_RSA_FULL, 0));
    HCRYPTKEY oldExchange = 0;
    HCRYPTKEY oldSignature = 0;
    ASSERT_TRUE(CryptGetUserKey(provider, AT_KEYEXCHANGE, &oldExchange));
    ASSERT_TRUE(CryptGenKey(provider, AT_SIGNATURE, 0, &oldSignature));
    const HCRYPTHASH hash = TryHash(provider, kPlainData);
    Bytes oldSignatureValue;
    ASSERT_TRUE(TrySign(hash, oldSignatureValue));

    api.SlotCntDelete(Find("a-account"), SLOT_DELETE_CONTAINER);
    NewAccount("a-account");
    api.Generate(Find("a-account"), SLOT_KEYSPEC_EXCHANGE, kPairBits);
    HCRYPTKEY newExchange = 0;
    ASSERT_TRUE(CryptGetUserKey(provider, AT_KEYEXCHANGE, &newExchange));
    const Bytes forNewPair = Encrypt(newExchange, kPlainData);
    HCRYPTKEY session = 0;
    ASSERT_TRUE(CryptGenKey(provider, CALG_AES_128, CRYPT_EXPORTABLE, &session));
    const Bytes wrappedForNewPair = Export(session, SIMPLEBLOB, newExchange);

    Bytes data = forNewPair;
    DWORD length = Size32(data);
    EXPECT_ERROR(CryptDecrypt(oldExchange, 0, TRUE, 0, data.data(), &length), NTE_BAD_KEY);
    data.assign(128, 0);
    length = Size32(kPlainData);
    EXPECT_ERROR(CryptEncrypt(oldExchange, 0, TRUE, 0, data.data(), &length, Size32(data)), NTE_BAD_KEY);
    HCRYPTKEY unwrapped = 0;
    EXPECT_ERROR(
        CryptImportKey(provider, wrappedForNewPair.data(), Size32(wrappedForNewPair), oldExchange, 0, &unwrapped),
        NTE_BAD_KEY);
    for (const HCRYPTKEY pair : {oldExchange, oldSignature}) {
        length = 0;
        EXPECT_ERROR(CryptExportKey(pair, 0, PUBLICKEYBLOB, 0, nullptr, &length), NTE_BAD_KEY);
        data.assign(4096, 0);
        length = Size32(data);
        EXPECT_ERROR(CryptGetKeyParam(pair, KP_CERTIFICATE, data.data(), &length, 0), NTE_BAD_KEY);
    }
    const HCRYPTHASH again = TryHash(provider, kPlainData);
    EXPECT_ERROR(
        CryptVerifySignatureW(again, oldSignatureValue.data(), Size32(oldSignatureValue), oldSignature, nullptr, 0),
        NTE_BAD_KEY);

    // The handle taken since opens what was made for the new pair.
    data = forNewPair;
    length = Size32(data);
    ASSERT_TRUE(CryptDecrypt(newExchange, 0, TRUE, 0, data.data(), &length));
    data.resize(length);
    EXPECT_EQ(data, Bytes(kPlainData.begin(), kPlainData.end()));
    EXPECT_DONE(
        CryptImportKey(provider, wrappedForNewPair.data(), Size32(wrappedForNewPair), newExchange, 0, &unwrapped));
    // What the old handles made stays free to destroy.
    for (const HCRYPTKEY key : {oldExchange, oldSignature, newExchange, session, unwrapped}) {
        EXPECT_DONE(CryptDestroyKey(key));
    }
    EXPECT_DONE(CryptDestroyHash(hash));
    EXPECT_DONE(CryptDestroyHash(again));
    EXPECT_DONE(CryptReleaseContext(provider, 0));
}

// The user chooses key A of two for a new key set. Key B comes into A's port while the choice is on the screen.
TEST_F(Swaps, AKeySetIsMadeOnlyOnTheKeyThatTheUserChose) {
    pc.AddKey(Options(3));
    User user({[&](const sim::Dialog& dialog) {
                   SwapInKeyB();
                   sim::ChoosesKey(0)(dialog);
               },
               EntersPin(kUserPin)});
    EXPECT_ERROR(TryAcquire("fresh", CRYPT_NEWKEYSET), kRemovedCard);
    user.End();
    EXPECT_EQ(user.Dialogs().size(), 1U);
    EXPECT_EQ(Find("fresh"), 0U);
}

// Whether every dialog has closed, within a bound that a loaded host keeps.
bool DialogsClose() {
    constexpr auto kBound = std::chrono::seconds(30);
    constexpr auto kGlance = std::chrono::milliseconds(25);
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!sim::Dialog::All().empty()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(kGlance);
    }
    return true;
}

// What a call does that asks for the PIN before it reaches `a-account`.
struct DialogCall {
    const char* name;
    std::function<BOOL()> call;
};

BOOL SignTransaction() {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, "a-account", KV_CSP_NAME, PROV_RSA_FULL, 0)) return FALSE;
    const std::string transaction = Transaction();
    const HCRYPTHASH hash = TryHash(provider, TextBytes(transaction));
    Bytes signature;
    const BOOL done = TrySign(hash, signature);
    const DWORD error = GetLastError();
    CryptDestroyHash(hash);
    CryptReleaseContext(provider, 0);
    SetLastError(error);
    return done;
}

BOOL GenerateSignaturePair() {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, "a-account", KV_CSP_NAME, PROV_RSA_FULL, 0)) return FALSE;
    HCRYPTKEY key = 0;
    const BOOL done = CryptGenKey(provider, AT_SIGNATURE, 0, &key);
    const DWORD error = GetLastError();
    CryptReleaseContext(provider, 0);
    SetLastError(error);
    return done;
}

void PrintTo(const DialogCall& call, std::ostream* out) {
    *out << call.name;
}

BOOL DecryptWithExchangePair() {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, "a-account", KV_CSP_NAME, PROV_RSA_FULL, 0)) return FALSE;
    HCRYPTKEY pair = 0;
    Require(CryptGetUserKey(provider, AT_KEYEXCHANGE, &pair), "CryptGetUserKey");
    Bytes data = Encrypt(pair, kPlainData);
    DWORD length = Size32(data);
    const BOOL done = CryptDecrypt(pair, 0, TRUE, 0, data.data(), &length);
    const DWORD error = GetLastError();
    CryptDestroyKey(pair);
    CryptReleaseContext(provider, 0);
    SetLastError(error);
    return done;
}

BOOL ImportExchangePair() {
    const Bytes blob =
        Export(Provider::Software().Generate(AT_KEYEXCHANGE, kPairBits << 16 | CRYPT_EXPORTABLE), PRIVATEKEYBLOB);
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, "a-account", KV_CSP_NAME, PROV_RSA_FULL, 0)) return FALSE;
    HCRYPTKEY key = 0;
    const BOOL done = CryptImportKey(provider, blob.data(), Size32(blob), 0, 0, &key);
    const DWORD error = GetLastError();
    CryptReleaseContext(provider, 0);
    SetLastError(error);
    return done;
}

// Opens a session key wrapped for the exchange pair.
BOOL UnwrapSessionKey() {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, "a-account", KV_CSP_NAME, PROV_RSA_FULL, 0)) return FALSE;
    HCRYPTKEY pair = 0;
    HCRYPTKEY session = 0;
    Require(CryptGetUserKey(provider, AT_KEYEXCHANGE, &pair), "CryptGetUserKey");
    Require(CryptGenKey(provider, CALG_AES_128, CRYPT_EXPORTABLE, &session), "CryptGenKey");
    const Bytes blob = Export(session, SIMPLEBLOB, pair);
    HCRYPTKEY unwrapped = 0;
    const BOOL done = CryptImportKey(provider, blob.data(), Size32(blob), pair, 0, &unwrapped);
    const DWORD error = GetLastError();
    CryptReleaseContext(provider, 0);
    SetLastError(error);
    return done;
}

const DialogCall kDialogCalls[] = {
    {"DeleteKeySet", [] { return TryAcquire("a-account", CRYPT_DELETEKEYSET); }},
    {"SignHash", SignTransaction},
    {"GenKey", GenerateSignaturePair},
    {"Decrypt", DecryptWithExchangePair},
    {"ImportKey", ImportExchangePair},
    {"UnwrapKey", UnwrapSessionKey},
};

// While the call waits for its PIN, another caller changes what is in the port. Both keys have the same PIN.
class DuringTheDialog : public Swaps, public testing::WithParamInterface<DialogCall> {
protected:
    // Gives the container that must stay as that caller made it, and its pair.
    using Meddling = std::function<std::pair<std::string, ReferenceKey>()>;

    void ExpectRefused(const Meddling& meddle, i64 error) {
        NewAccount("a-account");
        api.Generate(Find("a-account"), SLOT_KEYSPEC_EXCHANGE, kPairBits);
        api.SlotClearSecureState(Slot());
        std::optional<std::pair<std::string, ReferenceKey>> made;
        User user({[&](const sim::Dialog& dialog) {
            made = meddle();
            EntersPin(kUserPin)(dialog);
        }});
        EXPECT_ERROR(GetParam().call(), error);
        // The call may end before the user does: a dialog whose key is pulled closes by itself.
        user.End();
        EXPECT_EQ(user.Dialogs().size(), 1U);
        ASSERT_TRUE(made.has_value());
        const SlotCntHandle cnt = Find(made->first);
        ASSERT_NE(cnt, 0U);
        EXPECT_EQ(PairOnKey(api, cnt), Modulus(made->second.PublicRecord()));
        EXPECT_TRUE(PairOnKey(api, cnt, SLOT_KEYSPEC_EXCHANGE).empty());
    }
};
INSTANTIATE_TEST_SUITE_P(Calls, DuringTheDialog, testing::ValuesIn(kDialogCalls),
                         [](const testing::TestParamInfo<DialogCall>& call) { return std::string(call.param.name); });

// `renewed`, with a pair, takes the index of `a-account`.
TEST_P(DuringTheDialog, AContainerThatTookTheIndexIsLeftAlone) {
    ExpectRefused(
        [this] {
            api.SlotCntDelete(Find("a-account"), SLOT_DELETE_CONTAINER);
            return std::pair("renewed", NewAccount("renewed"));
        },
        NTE_BAD_KEYSET);
}

// Key B, with `b-payroll` at the same index, takes the place of key A.
TEST_P(DuringTheDialog, AnotherKeyInThePortIsLeftAlone) {
    ExpectRefused([this] { return std::pair("b-payroll", SwapInKeyB()); }, kRemovedCard);
}

// Key A is pulled, and the dialog closes by itself, before key B comes into the port.
TEST_P(DuringTheDialog, AKeyPulledWhileTheDialogWaitsIsAnsweredAsRemoved) {
    ExpectRefused(
        [this] {
            pc.key(0).Pull();
            EXPECT_TRUE(DialogsClose()) << "the dialog stayed open without its key";
            return std::pair("b-payroll", SwapInKeyB());
        },
        kRemovedCard);
}

// A signature, a decryption or an unwrapping, while `a-account` is deleted and made anew at the same index, with a new
// pair.
class DuringTheDialogAtAPair : public DuringTheDialog {};
INSTANTIATE_TEST_SUITE_P(Calls, DuringTheDialogAtAPair,
                         testing::Values(kDialogCalls[1], kDialogCalls[3], kDialogCalls[5]),
                         [](const testing::TestParamInfo<DialogCall>& call) { return std::string(call.param.name); });

TEST_P(DuringTheDialogAtAPair, APairRenewedUnderTheSameNameIsNotUsed) {
    ExpectRefused(
        [this] {
            api.SlotCntDelete(Find("a-account"), SLOT_DELETE_CONTAINER);
            return std::pair("a-account", NewAccount("a-account"));
        },
        NTE_BAD_KEY);
}

}  // namespace
