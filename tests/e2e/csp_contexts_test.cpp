// The provider's contexts, parameters and dialogs through CryptoAPI, and its second entry set.
#include <filesystem>

#include <gtest/gtest.h>

#include <kvtoken/slot.h>

#include "build_settings.h"
#include "common/byte_cursor.h"
#include "csp/exports.h"
#include "tests/e2e/crypto_api.h"
#include "tests/e2e/installation.h"
#include "tests/support/bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/reference_crypto.h"
#include "tests/support/transaction.h"

using sim::DialogButton;
using sim::EntersPin;
using sim::Presses;
using sim::User;

namespace {

const ByteSpan kPlainData = TextBytes("plain data");

// Each test runs once for each of the two values in the instantiation below, which every key
// plugged in through Plug gets as its cosVersion.
class Contexts : public testing::TestWithParam<u16> {
protected:
    sim::Card& Plug(const char* pin = kUserPin) {
        // The serial follows from the number of keys already there, so the first is 1, the second
        // 2, and no two keys in a test are alike.
        return pc.AddKey({.cosVersion = GetParam(), .serial = pc.keyCount() + 1, .userPin = pin}).card();
    }

    Installation pc;
};
INSTANTIATE_TEST_SUITE_P(Cos, Contexts, testing::Values(0x0202, 0x0205));

BOOL TryAcquire(const std::string& container, DWORD flags) {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, container.c_str(), KV_CSP_NAME, PROV_RSA_FULL, flags)) return FALSE;
    // Deleting a container opens no context, so there is no handle to release. The comparison is
    // exact: a caller must pass CRYPT_DELETEKEYSET with no other flag.
    return flags == CRYPT_DELETEKEYSET || CryptReleaseContext(provider, 0);
}

// Signs and also checks that the buffer was written if and only if the call succeeded, so a
// refused call cannot leak part of a signature unnoticed.
BOOL TrySign(const Provider& provider, ByteSpan data) {
    Bytes signature(128);
    DWORD length = Size32(signature);
    const BOOL done =
        CryptSignHashW(provider.Hash(CALG_SHA_256, data), AT_SIGNATURE, nullptr, 0, signature.data(), &length);
    // The comparison below may run code that changes the last error, so it is kept and put back
    // for the caller's EXPECT_ERROR.
    const DWORD error = GetLastError();
    EXPECT_EQ(signature != Bytes(128), done != FALSE);
    SetLastError(error);
    return done;
}

// With one buffer for all names, sized by the first answer.
std::vector<std::string> Containers(const Provider& provider) {
    std::vector<std::string> names;
    char name[65];
    DWORD length = sizeof(name);
    for (DWORD flags = CRYPT_FIRST;
         CryptGetProvParam(provider, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name), &length, flags);
         flags = CRYPT_NEXT) {
        // The length is that of the longest name, 64 characters, with its null, whatever the name
        // at hand. It is therefore still right as the buffer size for the next call.
        EXPECT_EQ(length, 65U);
        names.emplace_back(name);
    }
    // The loop ends on any failure, so this makes sure that it ended because the list was
    // finished. Passing FALSE just reads the last error of that call.
    EXPECT_ERROR(FALSE, ERROR_NO_MORE_ITEMS);
    return names;
}

TEST_P(Contexts, AFreshKeyDemandsANewPinAndThenOnlyTransactionsAsk) {
    sim::Card& card = Plug("");
    const Provider provider("fresh", CRYPT_NEWKEYSET);
    {
        // The key makes a pair only for its PIN, which may still be the initial one for that.
        const User user({EntersPin(KV_INITIAL_USER_PIN)});
        provider.Generate(AT_SIGNATURE);
        EXPECT_EQ(user.Dialogs().size(), 1U);
    }
    {
        // Cancelling the first dialog abandons the signature, and the script has no further step,
        // so nothing else may be asked.
        const User user({Presses(DialogButton::Cancel)});
        EXPECT_ERROR(TrySign(provider, kPlainData), SLOT_E_CANCELLED);
    }
    // The first three steps serve the plain signatures: a notice, the change of the PIN and its
    // entry. The last two are for the two transactions.
    const User user({Presses(DialogButton::Ok), sim::ChangesPin(KV_INITIAL_USER_PIN, kUserPin), EntersPin(kUserPin),
                     EntersPin(kUserPin), EntersPin(kUserPin)});
    // The second round needs no dialog, as the PIN entered in the first still counts.
    for (int round = 0; round < 2; ++round) EXPECT_DONE(TrySign(provider, kPlainData));
    EXPECT_EQ(user.Dialogs().size(), 3U);
    EXPECT_EQ(card.QuestionCount(), 0U);
    // Each transaction asks for the PIN again and puts a question on the key itself: 3 dialogs
    // become 5, and 0 questions become 2.
    for (int round = 0; round < 2; ++round) EXPECT_DONE(TrySign(provider, TextBytes(Transaction())));
    EXPECT_EQ(user.Dialogs().size(), 5U);
    EXPECT_EQ(card.QuestionCount(), 2U);
    EXPECT_EQ(card.Screen(), kTransactionScreen);
}

TEST_P(Contexts, EachWayOfSayingNoHasItsCodeAndGivesNoSignature) {
    sim::Card& card = Plug();
    const Provider provider("no", CRYPT_NEWKEYSET);
    // Logging in first shows that the PIN dialogs below come from the transaction and not from a
    // missing login.
    provider.LogIn();
    provider.Generate(AT_SIGNATURE);
    const HCRYPTKEY exchangePair = provider.Generate(AT_KEYEXCHANGE);
    // What the user does in the dialogs, what is pressed on the key, and the code that the program
    // sees. In the last case a wrong PIN brings the dialog back, and cancelling it then counts as
    // a cancellation and not as a wrong PIN.
    const struct {
        std::vector<sim::Step> script;
        sim::Button button;
        u32 error;
    } cases[] = {
        {{Presses(DialogButton::Cancel)}, sim::Button::Approve, SLOT_E_CANCELLED},
        {{EntersPin(kUserPin)}, sim::Button::Refuse, SLOT_E_CANCELLED},
        {{EntersPin(kUserPin)}, sim::Button::Timeout, SLOT_E_KEY_TIMEOUT},
        {{EntersPin("135791"), Presses(DialogButton::Cancel)}, sim::Button::Approve, SLOT_E_CANCELLED},
    };
    for (const auto& c : cases) {
        const User user(c.script);
        card.SetButton(c.button);
        EXPECT_ERROR(TrySign(provider, TextBytes(Transaction())), c.error);
        // As many dialogs as steps: none was left out, and none came after the refusal.
        EXPECT_EQ(user.Dialogs().size(), c.script.size());
    }
    // Uses up the user PIN until a single try is left, so that one more mistake blocks it. The
    // loop asks the card for the count, because the case above has already cost a try.
    while (card.TriesLeft(sim::Pin::User) > 1) {
        EXPECT_ERROR(CryptSetProvParam(provider, PP_SIGNATURE_PIN, TextBytes("135791").data(), 0), NTE_BAD_DATA);
    }
    // The decryption takes the first step and the signature the second. Cancelling costs no try,
    // but the wrong PIN uses up the last one, and the signature reports the block at once.
    const User user({Presses(DialogButton::Cancel), EntersPin("135791")});
    Bytes ciphertext = Encrypt(exchangePair, kPlainData);
    DWORD length = Size32(ciphertext);
    HCRYPTKEY pair = 0;
    EXPECT_DONE(CryptGetUserKey(provider, AT_KEYEXCHANGE, &pair));
    // A cancelled decryption has another code than a cancelled signature, which gave
    // SLOT_E_CANCELLED above.
    EXPECT_ERROR(CryptDecrypt(pair, 0, TRUE, 0, ciphertext.data(), &length), SCARD_W_CANCELLED_BY_USER);
    EXPECT_ERROR(TrySign(provider, kPlainData), SLOT_E_PIN_BLOCKED);

    // The PIN pair goes in as the raw bytes of its structure; the call itself takes no length.
    const auto set = [&](DWORD param, const CspPinPair& pins) {
        return CryptSetProvParam(provider, param, BytesOf(pins).data(), 0);
    };
    // To unblock, the first PIN is the administrator's and the second is the new user PIN, here
    // 112233.
    CspPinPair administrator{.second = "112233"};
    std::strcpy(administrator.first, KV_INITIAL_SO_PIN);
    // No PIN is set that the PIN dialog would not take.
    for (const char* refused : {"1", "12345", "123456789"}) {
        // Lengths of 1, 5 and 9 characters are refused as a new PIN, while the 6 characters of
        // 112233 are taken below.
        CspPinPair unblock{};
        std::strcpy(unblock.first, KV_INITIAL_SO_PIN);
        std::strcpy(unblock.second, refused);
        EXPECT_ERROR(set(KV_PP_UNBLOCK_PIN, unblock), ERROR_INVALID_PARAMETER) << refused;
        CspPinPair change{.first = "246810"};
        std::strcpy(change.second, refused);
        EXPECT_ERROR(set(KV_PP_CHANGE_PIN, change), ERROR_INVALID_PARAMETER) << refused;
    }
    // None of the refusals has cost the administrator PIN a try.
    EXPECT_EQ(card.TriesLeft(sim::Pin::Administrator), sim::kPinTries);
    EXPECT_DONE(set(KV_PP_UNBLOCK_PIN, administrator));
    // After the unblocking 112233 is the user PIN, so a change that gives 135791 as the old one
    // fails. The next change starts from 112233 and brings back 246810, which LogIn sends.
    EXPECT_ERROR(set(KV_PP_CHANGE_PIN, {"135791", "246810"}), SLOT_E_PIN_BLOCKED + 5);
    EXPECT_DONE(set(KV_PP_CHANGE_PIN, {"112233", "246810"}));
    provider.LogIn();
    EXPECT_FALSE(set(KV_PP_DELETE_CONTAINER, {"135791"}));
    // Signing still works, so the refused deletion has left the container and its pair in place.
    EXPECT_DONE(TrySign(provider, kPlainData));
    EXPECT_DONE(set(KV_PP_DELETE_CONTAINER, administrator));
    EXPECT_ERROR(TryAcquire("no", 0), NTE_BAD_KEYSET);
}

TEST_P(Contexts, TheUserOrTheReaderChoosesBetweenTwoKeys) {
    Plug();
    const sim::Card& second = Plug();
    // Builds a name such as \\.\reader\a, in which the device path of a port stands for the
    // reader.
    const auto at = [&](size_t port, const char* name) { return R"(\\.\)" + pc.DevicePath(port) + '\\' + name; };
    // With two keys somebody has to choose, and a silent context may not ask.
    EXPECT_ERROR(TryAcquire("a", CRYPT_NEWKEYSET | CRYPT_SILENT), NTE_SILENT_CONTEXT);
    const User user({Presses(DialogButton::Cancel), sim::ChoosesKey(1), EntersPin(kUserPin)});
    EXPECT_ERROR(TryAcquire("a", CRYPT_NEWKEYSET), SCARD_W_CANCELLED_BY_USER);
    const Provider chosen("a", CRYPT_NEWKEYSET);
    EXPECT_EQ(chosen.Text(KV_PP_SERIAL), second.TokenSerial());

    // A name with a reader needs no choice by the user. It also makes a second container called a,
    // on the other key.
    for (const char* name : {"b", "a"}) EXPECT_DONE(TryAcquire(at(0, name), CRYPT_NEWKEYSET));
    // The list runs over both keys: b and a are on the first, the last a on the second.
    EXPECT_EQ(Containers(chosen), (std::vector<std::string>{"b", "a", "a"}));
    // The ending -EXC is not part of the name: the container found is a, and the reader decides
    // which of the two.
    EXPECT_EQ(Provider(at(1, "a-EXC").c_str(), CRYPT_SILENT).Text(KV_PP_SERIAL), second.TokenSerial());
    // Without a name, the first container in the list is opened.
    EXPECT_EQ(Provider(nullptr, 0).Text(PP_CONTAINER), "b");
    // There is a container b, but on the other key. A named reader limits the search to its own
    // key.
    EXPECT_ERROR(TryAcquire(at(1, "b"), CRYPT_DELETEKEYSET), NTE_BAD_KEYSET);
    EXPECT_ERROR(TryAcquire(R"(\\.\Another reader\a)", CRYPT_DELETEKEYSET), NTE_BAD_KEYSET);
    EXPECT_DONE(TryAcquire(at(1, "a"), CRYPT_DELETEKEYSET));
    EXPECT_EQ(Containers(chosen), (std::vector<std::string>{"b", "a"}));
    // One a is left, on the first key, so the name alone is enough again and nobody is asked.
    EXPECT_NE(Provider("a", 0).Text(KV_PP_SERIAL), second.TokenSerial());
}

TEST_P(Contexts, AReaderAloneNamesAKeyEvenWithoutContainers) {
    Plug();
    const sim::Card& second = Plug();
    const std::string reader = R"(\\.\)" + pc.DevicePath(1);
    // The backslash ends the reader's name and nothing follows it. This key has no containers yet,
    // so the context can stand for the key alone.
    EXPECT_EQ(Provider((reader + '\\').c_str(), CRYPT_VERIFYCONTEXT).Text(KV_PP_SERIAL), second.TokenSerial());
    EXPECT_DONE(TryAcquire(reader + R"(\with\backslash)", CRYPT_NEWKEYSET));
    // Only the backslash right after the reader separates; later ones belong to the container's
    // name. With no container named, the reader's own one is opened.
    EXPECT_EQ(Provider(reader.c_str(), 0).Text(PP_CONTAINER), R"(with\backslash)");
}

TEST_P(Contexts, TheContainersNameChoosesTheUsage) {
    const sim::Card& card = Plug();
    // The start of the name selects the usage. The same transaction that raises a question on the
    // key in an ordinary container is signed here with none.
    const Provider provider("@1 without the screen", CRYPT_NEWKEYSET);
    provider.LogIn();
    provider.Generate(AT_SIGNATURE);
    EXPECT_DONE(TrySign(provider, TextBytes(Transaction())));
    EXPECT_EQ(card.QuestionCount(), 0U);
}

TEST(Acquire, RefusesWhatItCannotOpen) {
    Installation pc;
    // No key is plugged in yet. A context without a container can still be had, but there is
    // nowhere to make a new container.
    EXPECT_DONE(TryAcquire("", CRYPT_VERIFYCONTEXT));
    EXPECT_ERROR(TryAcquire("a", CRYPT_NEWKEYSET), NTE_KEYSET_NOT_DEF);
    pc.AddKey();
    // 64 characters are the limit, so one more is refused below.
    const std::string longest(64, 'n');
    // A key is there now but holds no container, so there is no default one to open.
    EXPECT_ERROR(TryAcquire("", 0), NTE_KEYSET_NOT_DEF);
    EXPECT_ERROR(TryAcquire(longest + 'n', CRYPT_NEWKEYSET), ERROR_INVALID_PARAMETER);
    EXPECT_ERROR(TryAcquire(longest, CRYPT_NEWKEYSET | CRYPT_VERIFYCONTEXT), NTE_BAD_FLAGS);
    // The name is 68 characters long with its ending and is still taken, so -SIG is cut off before
    // the length is checked. The next line finds the container under the name without it.
    EXPECT_DONE(TryAcquire(longest + "-SIG", CRYPT_NEWKEYSET | CRYPT_MACHINE_KEYSET));
    EXPECT_ERROR(TryAcquire(longest, CRYPT_NEWKEYSET), NTE_EXISTS);

    const Provider silent(longest.c_str(), CRYPT_SILENT);
    EXPECT_EQ(silent.Param(PP_ENUMCONTAINERS, CRYPT_FIRST), Join({TextBytes(longest), Bytes(1)}));
    HCRYPTKEY key = 0;
    EXPECT_ERROR(CryptGenKey(silent, AT_SIGNATURE, 0, &key), NTE_SILENT_CONTEXT);
    // The upper 16 bits of the flags are the key length in bits. The error differs from the line
    // above, so a length of 4097 is refused before the need for a dialog matters.
    EXPECT_ERROR(CryptGenKey(silent, AT_SIGNATURE, 4097 << 16, &key), ERROR_INVALID_PARAMETER);
}

TEST(Parameters, DescribeTheProvider) {
    const Provider provider(nullptr, CRYPT_VERIFYCONTEXT);
    EXPECT_EQ(provider.Text(PP_NAME), KV_CSP_NAME);
    std::vector<ALG_ID> algorithms;
    // CRYPT_FIRST starts the list, and flags of 0 carry on from there. Param calls twice for each
    // row, so the size query must not move the list forward.
    for (DWORD flags = CRYPT_FIRST; algorithms.size() < 21; flags = 0) {
        const auto row = ByteReader(provider.Param(PP_ENUMALGS_EX, flags)).Read<PROV_ENUMALGS_EX>();
        // The length of the name includes its terminating null.
        EXPECT_EQ(row.dwNameLen, std::strlen(row.szName) + 1);
        algorithms.push_back(row.aiAlgid);
    }
    // Rows 10 to 15, counted from 0, are the vendor's own algorithms in a fixed order.
    EXPECT_EQ(std::vector(algorithms.begin() + 10, algorithms.begin() + 16),
              (std::vector<ALG_ID>{KV_CALG_SM2_SIGN, KV_CALG_SM2_KEYX, KV_CALG_SM3, KV_CALG_SM1, KV_CALG_SM4,
                                   KV_CALG_SSF33}));
    Bytes buffer(4, 0xEE);
    DWORD length = 3;
    // All 21 rows have been read, so even a size query now reports the end of the list.
    EXPECT_ERROR(CryptGetProvParam(provider, PP_ENUMALGS_EX, nullptr, &length, 0), ERROR_NO_MORE_ITEMS);
    EXPECT_ERROR(CryptGetProvParam(provider, KV_PP_FIXED_TAG, buffer.data(), &length, 0), ERROR_MORE_DATA);
    EXPECT_EQ(buffer, Bytes(4, 0xEE));
    // The same call succeeds now because the refused one has raised length from 3 to the room
    // needed. On success 4 bytes are written, but the length comes back as 3, without the final
    // null.
    EXPECT_DONE(CryptGetProvParam(provider, KV_PP_FIXED_TAG, buffer.data(), &length, 0));
    EXPECT_EQ(buffer, Hex("30323400"));
    EXPECT_EQ(length, 3U);
}

// Runs in the child process that GetsTheSignaturePair starts, with the key that the parent has
// plugged in.
TEST(Word, DISABLED_AsksForTheExchangePair) {
    const Provider provider("letter", CRYPT_NEWKEYSET);
    provider.LogIn();
    provider.Generate(AT_KEYEXCHANGE);
    const HCRYPTKEY signaturePair = provider.Generate(AT_SIGNATURE);
    const HCRYPTHASH hash = provider.Hash(CALG_SHA1, kPlainData);
    // The signature was asked for with the exchange pair, yet it verifies with the signature pair,
    // so that is the one that made it.
    EXPECT_DONE(Verify(hash, Sign(hash, AT_KEYEXCHANGE), signaturePair));
}

TEST(Word, GetsTheSignaturePair) {
    Installation pc;
    pc.AddKey({.userPin = kUserPin});
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof(self));
    const std::string word = (std::filesystem::temp_directory_path() / "WINWORD.EXE").string();
    // The child is this same test program under another file name, which is all that sets it apart
    // from an ordinary caller. FALSE lets the copy replace one left by an earlier run.
    ASSERT_TRUE(CopyFileA(self, word.c_str(), FALSE));
    EXPECT_TRUE(ChildProcess("Word.DISABLED_AsksForTheExchangePair", word).Passed());
}

// A window of the program releases the context while a dialog of the provider keeps the thread's messages flowing.
HCRYPTPROV releasedByTheWindow = 0;
// Set by the test below, because a window procedure is a plain function and cannot reach the
// test's own variables.
decltype(&CPReleaseContext) releaseContext = nullptr;

LRESULT CALLBACK ReleaseOnAppMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // This runs inside the message loop of the provider's dialog, so the context goes away while a
    // call that uses it is still on the same thread's stack.
    if (message == WM_APP) releaseContext(releasedByTheWindow, 0);
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST(Dialogs, AContextThatAWindowReleasesMeanwhileGetsNoKey) {
    Installation pc;
    // With no button pressed the key keeps waiting. The user's second argument presses Approve
    // once a dialog or notice has appeared, which leaves time for the posted message.
    sim::Card& card =
        pc.AddKey({.userPin = kUserPin, .button = sim::Button::None, .confirmKeyGeneration = true}).card();
    const User user({EntersPin(kUserPin)}, [&](const sim::Dialog&) { card.Press(sim::Button::Approve); });
    // The software provider supplies a pair that may be exported, so that there is something to
    // import.
    const Bytes privateBlob =
        Export(Provider::Software().Generate(AT_KEYEXCHANGE, 1024 << 16 | CRYPT_EXPORTABLE), PRIVATEKEYBLOB);
    // The entry points are fetched from the library and called directly, so the handles here are
    // the provider's own and not those of CryptoAPI.
    releaseContext = pc.Export<decltype(&CPReleaseContext)>("CPReleaseContext");
    const auto acquire = pc.Export<decltype(&CPAcquireContext)>("CPAcquireContext");
    const WNDCLASSA windowClass{.lpfnWndProc = ReleaseOnAppMessage, .lpszClassName = "kv_releaser"};
    RegisterClassA(&windowClass);
    // A message-only window: it is never shown, but it gets what is posted to it as long as this
    // thread handles messages.
    const HWND window = CreateWindowA("kv_releaser", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_TRUE(window);
    const VTableProvStruc host{.Version = 3, .pszProvName = KV_CSP_NAME};

    // The PIN dialog of the import.
    ASSERT_TRUE(acquire(&releasedByTheWindow, "imported", CRYPT_NEWKEYSET, &host));
    // Posted before the call, the message waits in the queue until the PIN dialog starts to handle
    // messages.
    PostMessageA(window, WM_APP, 0, 0);
    HCRYPTKEY key = 0;
    const auto importKey = pc.Export<decltype(&CPImportKey)>("CPImportKey");
    // The PIN was entered, but the context is gone by then: the import has to look it up again
    // after the dialog and fails instead of using what was released.
    EXPECT_ERROR(importKey(releasedByTheWindow, privateBlob.data(), Size32(privateBlob), 0, 0, &key), KV_E_NOT_FOUND);
    EXPECT_EQ(user.Dialogs().size(), 1U);

    // The notice while the key asks whether it may make a pair.
    ASSERT_TRUE(acquire(&releasedByTheWindow, "generated", CRYPT_NEWKEYSET, &host));
    const auto setProvParam = pc.Export<decltype(&CPSetProvParam)>("CPSetProvParam");
    // With the PIN set beforehand, the generation needs no PIN dialog, and the notice is what
    // keeps the messages flowing.
    EXPECT_DONE(setProvParam(releasedByTheWindow, PP_SIGNATURE_PIN, TextBytes(kUserPin).data(), 0));
    PostMessageA(window, WM_APP, 0, 0);
    EXPECT_ERROR(pc.Export<decltype(&CPGenKey)>("CPGenKey")(releasedByTheWindow, AT_SIGNATURE, 0, &key),
                 KV_E_NOT_FOUND);
    EXPECT_FALSE(user.Notices().empty());
    // The window has already released this context, so a second release no longer finds it.
    EXPECT_ERROR(releaseContext(releasedByTheWindow, 0), KV_E_NOT_FOUND);
    DestroyWindow(window);
}

// Takes the type from the declaration of the first set and the address from the export with the
// prefix X_: X(CPGenKey) is X_CPGenKey. It needs a variable pc in scope.
#define X(name) pc.Export<decltype(&name)>("X_" #name)

// CryptoAPI knows only the first set, so the second is called as its callers do.
TEST_P(Contexts, TheSecondSetSpeaksTheVendorsFormatsOrTheStandardIds) {
    Plug();
    for (const bool vendor : {true, false}) {
        SCOPED_TRACE(vendor);
        // The same algorithm has two numbers, the vendor's own and the standard one. Which of them
        // is used depends on the provider name in the host record below.
        const auto id = [vendor](ALG_ID own, ALG_ID standard) { return vendor ? own : standard; };
        const ALG_ID keyx = id(KV_CALG_SM2_KEYX, KV_CALG_STD_SM2_KEYX);
        const ALG_ID sign = id(KV_CALG_SM2_SIGN, KV_CALG_STD_SM2_SIGN);
        const ALG_ID sm3 = id(KV_CALG_SM3, KV_CALG_STD_SM3);
        const ALG_ID sm4 = id(KV_CALG_SM4, KV_CALG_STD_SM4);
        const VTableProvStruc host{.Version = 3, .pszProvName = vendor ? KV_CSP_VENDOR_NAME : "Another"};
        HCRYPTPROV prov = 0;
        ASSERT_TRUE(X(CPAcquireContext)(&prov, vendor ? "vendor" : "other", CRYPT_NEWKEYSET, &host));
        EXPECT_DONE(X(CPSetProvParam)(prov, PP_KEYEXCHANGE_PIN, TextBytes(kUserPin).data(), 0));
        Bytes row;
        for (int index = 0; index <= 12; ++index) {
            row = Fetch([&](BYTE* out, DWORD* len) { return X(CPGetProvParam)(prov, PP_ENUMALGS, out, len, 0); });
        }
        // Thirteen rows were read, and the last, at index 12, is SM3 under the number that this
        // caller uses.
        EXPECT_EQ(AsWord(row), sm3);

        HCRYPTKEY pair = 0;
        EXPECT_DONE(X(CPGenKey)(prov, sign, 0, &pair));
        EXPECT_DONE(X(CPDestroyKey)(prov, pair));
        // Destroying the handle makes it unknown but leaves the pair on the key, where
        // CPGetUserKey finds it again on the next line.
        EXPECT_ERROR(X(CPDestroyKey)(prov, pair), KV_E_NOT_FOUND);
        EXPECT_DONE(X(CPGetUserKey)(prov, sign, &pair));
        EXPECT_EQ(Fetch([&](BYTE* out, DWORD* len) { return X(CPGetKeyParam)(prov, pair, KP_ALGID, out, len, 0); }),
                  Words({sign}));
        const Bytes blob =
            Fetch([&](BYTE* out, DWORD* len) { return X(CPExportKey)(prov, pair, 0, PUBLICKEYBLOB, 0, out, len); });
        ASSERT_EQ(blob.size(), vendor ? sizeof(CspSm2PublicRecord) : sizeof(CspSm2PublicBlob));
        // In the vendor's record, Y follows X directly: 16 + 32 = 48. In the other form each
        // coordinate has a field of 64 bytes, so Y begins at 12 + 64 = 76.
        const ByteSpan x = ByteSpan(blob).subspan(vendor ? 16 : 12, 32);
        const ByteSpan y = ByteSpan(blob).subspan(vendor ? 48 : 76, 32);
        EXPECT_EQ(AsWord(ByteSpan(blob).subspan(4)), sign);

        HCRYPTKEY key = 0;
        // Also checks that the import leaves the caller's bytes alone. The outcome is read first,
        // because the comparison could change the last error.
        const auto import = [&](const Bytes& in) {
            const Bytes before = in;
            const BOOL done = X(CPImportKey)(prov, in.data(), Size32(in), 0, 0, &key);
            const std::string outcome = Outcome(done);
            EXPECT_EQ(in, before);
            return outcome;
        };
        EXPECT_EQ(import(blob), ErrorText(NTE_INVALID_PARAMETER));
        const Bytes privateBlob = Join({Hex("0702 0000"), Words({keyx, keyx, 7}), RandomBytes(104)});
        EXPECT_EQ(import(privateBlob), ErrorText(SLOT_E_NOT_SUPPORTED));  // this bank takes its own envelopes only
        // Cut to 19 bytes, the same blob ends 3 bytes after its header. That counts as damaged
        // data, not as something unsupported.
        EXPECT_EQ(import(Bytes(privateBlob.begin(), privateBlob.begin() + 19)), ErrorText(NTE_BAD_DATA));
        // Both kinds of caller may use this form, in which the 32 bytes after X are empty and Y
        // ends the blob. It leaves the public half of the pair in key, for the verification below.
        EXPECT_EQ(import(Join({Hex("0602 0000"), Words({keyx, 256}), x, Bytes(32), y})), ErrorText(0));

        // The vendor's callers put Z before a message.
        const Bytes message = Join({RandomBytes(32), TextBytes("<?xml but no transaction")});
        // What the signature really covers: the vendor's message without its first 32 bytes, the
        // other caller's message in full.
        const ByteSpan hashed = ByteSpan(message).subspan(vendor ? 32 : 0);
        HCRYPTHASH hash = 0;
        const auto hashParam = [&](DWORD param) {
            return Fetch([&](BYTE* out, DWORD* len) { return X(CPGetHashParam)(prov, hash, param, out, len, 0); });
        };
        EXPECT_DONE(X(CPCreateHash)(prov, sm3, 0, 0, &hash));
        EXPECT_EQ(hashParam(HP_ALGID), Words({sm3}));
        for (const DWORD param : {KV_HP_VALUE, KV_HP_PUBLIC_KEY}) {
            // Passed on by the vendor's callers and accepted; for the others these parameters do
            // not exist.
            EXPECT_ERROR(X(CPSetHashParam)(prov, hash, param, blob.data() + 8, 0), vendor ? 0 : NTE_BAD_TYPE);
        }
        // The container from the first round, opened through CryptoAPI and so through the first
        // set. Its key handles are then handed to a hash of the second set.
        const Provider registered("vendor", 0);
        registered.LogIn();
        for (const ALG_ID alg : {ALG_ID{KV_CALG_SM2_KEYX}, ALG_ID{CALG_RSA_KEYX}}) {
            const HCRYPTKEY handle = registered.Generate(alg);
            // The vendor's parameter accepts an SM2 pair and refuses an RSA one. The other callers
            // are refused for the parameter itself, whatever the key.
            const i64 expected = alg == CALG_RSA_KEYX ? KV_E_INVALID_PARAM : 0;
            EXPECT_ERROR(X(CPSetHashParam)(prov, hash, KV_HP_KEY_HANDLE, BytesOf(handle).data(), 0),
                         vendor ? expected : NTE_BAD_TYPE);
        }
        EXPECT_DONE(X(CPHashData)(prov, hash, message.data(), Size32(message), 0));
        const Bytes signature =
            Fetch([&](BYTE* out, DWORD* len) { return X(CPSignHash)(prov, hash, AT_SIGNATURE, nullptr, 0, out, len); });
        // The provider gives each half of the signature with its lowest byte first, while the
        // reference expects the highest first. Each half is turned round by itself; turning all 64
        // bytes would also swap the halves.
        const Bytes rs = Join({Reversed(ByteSpan(signature).first(32)), Reversed(ByteSpan(signature).last(32))});
        EXPECT_TRUE(ReferenceKey::Sm2Public(Reversed(x), Reversed(y)).VerifiesMessage(KV_HASH_SM3, hashed, rs));
        EXPECT_DONE(X(CPVerifySignature)(prov, hash, signature.data(), 64, key, nullptr, 0));
        // Signing has finished the hash, so it takes no more data. Its value can still be used to
        // derive a key below.
        EXPECT_ERROR(X(CPHashData)(prov, hash, message.data(), 1, 0), NTE_BAD_HASH_STATE);

        // The derived key is the first 16 bytes of this digest, so the test can work it out
        // without the provider.
        const Bytes secret = ReferenceDigest(KV_HASH_SM3, hashed);
        Bytes iv(16), data = RandomBytes(32);
        // The buffer has 32 bytes but only 20 are plaintext. Padding brings these to 32 and
        // overwrites the random rest.
        const Bytes plain(data.begin(), data.begin() + 20);
        DWORD length = Size32(plain);
        EXPECT_DONE(X(CPDeriveKey)(prov, sm4, hash, 0, &key));
        EXPECT_DONE(X(CPGenRandom)(prov, 16, iv.data()));
        EXPECT_NE(iv, Bytes(16));
        EXPECT_DONE(X(CPSetKeyParam)(prov, key, KP_IV, iv.data(), 0));
        EXPECT_DONE(X(CPEncrypt)(prov, key, 0, TRUE, 0, data.data(), &length, 32));
        EXPECT_EQ(data, ReferenceEncrypt(KV_CIPHER_SM4, ByteSpan(secret).first(16), iv, plain, true));
        // A session key deciphers in place: without the data there is nothing to say.
        EXPECT_ERROR(X(CPDecrypt)(prov, key, hash, TRUE, 0, nullptr, &length), ERROR_INVALID_PARAMETER);
        // The refused call has left the length as it was, so the real decryption can use it.
        EXPECT_EQ(length, 32U);
        EXPECT_DONE(X(CPDecrypt)(prov, key, 0, TRUE, 0, data.data(), &length));
        EXPECT_EQ(Bytes(data.data(), data.data() + length), plain);

        EXPECT_DONE(X(CPDestroyHash)(prov, hash));
        EXPECT_DONE(X(CPCreateHash)(prov, CALG_MD5, 0, 0, &hash));
        EXPECT_DONE(X(CPHashSessionKey)(prov, hash, key, 0));
        // The digest over the session key matches one over the first 16 bytes of the secret, which
        // confirms the key's value although it was never exported.
        EXPECT_EQ(hashParam(HP_HASHVAL), ReferenceDigest(KV_HASH_MD5, ByteSpan(secret).first(16)));
        // A release with flags is refused and the context stays open, as the release on the next
        // line still finds it.
        EXPECT_ERROR(X(CPReleaseContext)(prov, 1), NTE_BAD_FLAGS);
        EXPECT_DONE(X(CPReleaseContext)(prov, 0));
        EXPECT_ERROR(X(CPGenRandom)(prov, 16, iv.data()), KV_E_NOT_FOUND);
    }
}

// What an entry point cannot do it refuses, as the software provider does where it has the call; and what the second
// set exports, it takes back.
TEST_P(Contexts, EntryPointsRefuseWhatTheyCannotDoAndTakeWhatTheyMade) {
    Plug();
    const User user({EntersPin(kUserPin)});
    const Provider theirs = Provider::Software();
    const HCRYPTKEY theirKey = theirs.Generate(CALG_AES_128);
    const u32 value = 1;
    // Sets the measure: the system's provider refuses this parameter with NTE_BAD_TYPE, and the
    // same is asked of the second set below.
    EXPECT_ERROR(CryptSetKeyParam(theirKey, KP_CMS_KEY_INFO, BytesOf(value).data(), 0), NTE_BAD_TYPE);

    for (const bool vendor : {false, true}) {
        SCOPED_TRACE(vendor);
        const VTableProvStruc host{.Version = 3, .pszProvName = vendor ? KV_CSP_VENDOR_NAME : "Another"};
        HCRYPTPROV prov = 0;
        ASSERT_TRUE(X(CPAcquireContext)(&prov, vendor ? "vendor" : "other", CRYPT_NEWKEYSET, &host));
        EXPECT_DONE(X(CPSetProvParam)(prov, PP_SIGNATURE_PIN, TextBytes(kUserPin).data(), 0));
        HCRYPTKEY pair = 0;
        EXPECT_DONE(X(CPGenKey)(prov, CALG_RSA_SIGN, 0, &pair));
        const Bytes blob =
            Fetch([&](BYTE* out, DWORD* len) { return X(CPExportKey)(prov, pair, 0, PUBLICKEYBLOB, 0, out, len); });
        // The blob comes from the second set, and both sets must take it back. The first set is
        // given the same context handle, so the two share their contexts.
        for (const auto import : {X(CPImportKey), pc.Export<decltype(&CPImportKey)>("CPImportKey")}) {
            HCRYPTKEY key = 0;
            EXPECT_DONE(import(prov, blob.data(), Size32(blob), 0, 0, &key));
            // After a failed import there is no key to export, and the failure is already
            // recorded.
            if (key == 0) continue;
            EXPECT_EQ(
                Fetch([&](BYTE* out, DWORD* len) { return X(CPExportKey)(prov, key, 0, PUBLICKEYBLOB, 0, out, len); }),
                blob);
        }

        HCRYPTKEY key = 0;
        EXPECT_DONE(X(CPGenKey)(prov, CALG_AES_128, 0, &key));
        EXPECT_ERROR(X(CPSetKeyParam)(prov, key, KP_CMS_KEY_INFO, BytesOf(value).data(), 0), NTE_BAD_TYPE);
        Bytes data(16);
        DWORD length = 16;
        // Both sets refuse to decipher with a session key when there is no data, instead of
        // reading through the null pointer.
        EXPECT_ERROR(pc.Export<decltype(&CPDecrypt)>("CPDecrypt")(prov, key, 0, TRUE, 0, nullptr, &length),
                     ERROR_INVALID_PARAMETER);
        EXPECT_ERROR(X(CPDecrypt)(prov, key, 0, TRUE, 0, nullptr, &length), ERROR_INVALID_PARAMETER);

        HCRYPTHASH hash = 0;
        EXPECT_DONE(X(CPCreateHash)(prov, vendor ? KV_CALG_SM3 : KV_CALG_STD_SM3, 0, 0, &hash));
        for (const DWORD param : {KV_HP_VALUE, KV_HP_PUBLIC_KEY, KV_HP_KEY_HANDLE}) {
            // The vendor's callers are refused for the missing data, the others already for the
            // parameter.
            EXPECT_ERROR(X(CPSetHashParam)(prov, hash, param, nullptr, 0), vendor ? NTE_BAD_DATA : NTE_BAD_TYPE)
                << param;
        }
        EXPECT_DONE(X(CPReleaseContext)(prov, 0));
    }
}

}  // namespace
