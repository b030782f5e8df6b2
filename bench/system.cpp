// The built library on simulated keys: what its operations cost in key commands, time and memory.
#include <algorithm>
#include <chrono>

#include "bench/timing.h"
#include "tests/e2e/signers.h"
#include "tests/support/transaction.h"

#include <psapi.h>

namespace {

constexpr size_t kMiB = 1024 * 1024;
constexpr size_t kPiece = 4096;
constexpr u32 kRsaBits = 2048;
constexpr u32 kSm2Bits = 256;
const ByteSpan kMessage = TextBytes("plain data");

// Wall-clock time of a single run, waiting included.
double Seconds(const Work& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// For work that is too long for TimeInTurns.
double BestSeconds(const Work& work) {
    // The least of three runs: 1.2, 1.0 and 1.5 s give 1.0.
    return std::min({Seconds(work), Seconds(work), Seconds(work)});
}

// The ratio is ours over the reference, so here a figure above 1 means slower: 3 ms against 2 ms
// print as 1.50.
void PrintTimes(const std::string& name, double ours, double reference, const std::string& what) {
    PrintRow(name, {Figure(ours * 1000, 1, "ms"), Figure(reference * 1000, 1, "ms"), Figure(ours / reference, 2),
                    "  " + what});
}

// The accounts of the last of the machine's keys. The DLL is not left loaded.
std::pair<Account, Account> Enrol() {
    // Released on return, which SecondsToFirstSignature relies on, as it demands that the DLL is
    // not loaded when it starts.
    const InstalledDll dll;
    const SlotCaller api(dll.Export<SlotGetFunctionListFn>("SlotGetFunctionList"));
    const SlotId slot = api.Slots().back();
    return {OpenAccount(api, slot, kRsaBits), OpenAccount(api, slot, kSm2Bits)};
}

// Counts what the card receives during one operation. The file reads and negotiations are also
// part of the first figure, since the handler counts a command before it looks at its opening
// bytes.
void PrintCommands(sim::Card& card, const char* name, const std::function<bool()>& operation) {
    int commands = 0;
    int reads = 0;
    int negotiations = 0;
    card.OnTrace([&](const sim::Exchange& exchange) {
        ++commands;
        reads += AsText(exchange.command).starts_with("\x80\xB0");
        negotiations += AsText(exchange.command).starts_with("\x80\x33KN");
    });
    Require(operation(), name);
    // The handler refers to the counters of this call, so it must be gone before they are.
    card.OnTrace({});
    PrintRow(name, {std::to_string(commands), std::to_string(reads), std::to_string(negotiations)});
}

// Does one step per call: with `key` still zero it generates the pair and stores the handle, and
// the next call encrypts and decrypts with it. So the two rows that use it must keep their order.
bool GenerateAndDecrypt(HCRYPTPROV provider, HCRYPTKEY& key) {
    // CryptGenKey takes the key length in the upper 16 bits of its flags: 2048 << 16 is
    // 0x08000000.
    if (key == 0) return CryptGenKey(provider, AT_KEYEXCHANGE, kRsaBits << 16, &key);
    // The 16 bytes of plain text grow to the full 256 of the modulus when encrypted in place, so
    // the buffer has that size. `length` then becomes 256, which is what CryptDecrypt needs.
    Bytes data(kRsaBits / 8);
    DWORD length = 16;
    return CryptEncrypt(key, 0, TRUE, 0, data.data(), &length, Size32(data)) &&
           CryptDecrypt(key, 0, TRUE, 0, data.data(), &length);
}

void CountCommands(sim::Card& card, const Account& rsa, const Account& sm2) {
    const sim::User user(sim::KnowsPin(kCustomerPin));
    const InstalledDll dll;
    CryptoApiSigner cryptoApi(rsa);
    SkfSigner skf(dll, sm2);
    HCRYPTKEY key = 0;
    PrintRow("key commands", {"all", "file reads", "negotiations"});
    // The rows are one sequence on the same signers. The first login and the first signature must
    // come before their repeats, which show what is left to do the second time.
    PrintCommands(card, "first open and PIN", [&] { return cryptoApi.LogIn(); });
    PrintCommands(card, "open again and PIN", [&] { return cryptoApi.LogIn(); });
    PrintCommands(card, "first RSA signature", [&] { return cryptoApi.Sign(kMessage).has_value(); });
    PrintCommands(card, "repeated RSA signature", [&] { return cryptoApi.Sign(kMessage).has_value(); });
    PrintCommands(card, "transaction, with dialogs",
                  [&] { return cryptoApi.Sign(TextBytes(Transaction())).has_value(); });
    PrintCommands(card, "generate RSA-2048", [&] { return GenerateAndDecrypt(cryptoApi.Provider(), key); });
    PrintCommands(card, "RSA encrypt and decrypt", [&] { return GenerateAndDecrypt(cryptoApi.Provider(), key); });
    PrintCommands(card, "SKF open and PIN", [&] { return skf.LogIn(); });
    PrintCommands(card, "SKF SM2 signature", [&] { return skf.Sign(kMessage).has_value(); });
    // Old and new PIN are the same, so the logins of the later measurements still work.
    PrintCommands(card, "change the PIN", [&] { return skf.ChangePin(kCustomerPin, kCustomerPin); });
}

// Stands between the library and the HID class driver, and adds up the time that reports spend beyond it.
struct Wire {
    using Transfer = BOOLEAN WINAPI(HANDLE, void*, ULONG);

    // There is one instance for each name, so each has its own static pointer to the real routine,
    // looked up at the first report.
    template <const char* Name>
    static BOOLEAN WINAPI Timed(HANDLE device, void* report, ULONG size) {
        static const auto transfer = FindRoutine<Transfer*>(L"hid.dll", Name);
        BOOLEAN result = FALSE;
        seconds += Seconds([&] { result = transfer(device, report, size); });
        return result;
    }

    // Named arrays with static storage, because a string literal itself cannot be a template
    // argument.
    static constexpr char kSet[] = "HidD_SetFeature";
    static constexpr char kGet[] = "HidD_GetFeature";
    // Static, as the patched routines are plain functions that get no object. TimeSignature sets
    // it to zero before each signature.
    static inline double seconds = 0;
    // The handle is looked up when a Wire is made, so the DLL must be loaded by then.
    ImportPatch set{GetModuleHandleA("kvtoken.dll"), kSet, Timed<kSet>};
    ImportPatch get{GetModuleHandleA("kvtoken.dll"), kGet, Timed<kGet>};
};

void TimeSignature(const char* name, Signer& signer) {
    // Logging in before the patches are made keeps the PIN's commands out of the figures.
    Require(signer.LogIn(), name);
    const Wire wire;
    double library = 1;
    double roundTrips = 1;
    for (int round = 0; round < 40; ++round) {
        Wire::seconds = 0;
        const double whole = Seconds([&] { Require(signer.Sign(kMessage).has_value(), name); });
        // If a signature takes 12 ms and its reports 9 ms, the library's share is 3 ms. The two
        // minima are kept apart and may come from different rounds.
        library = std::min(library, whole - Wire::seconds);
        roundTrips = std::min(roundTrips, Wire::seconds);
    }
    PrintTimes(name, library, roundTrips, "its bare round trips");
}

// Hashes `total` bytes by giving the same piece again and again, so `total` should be a multiple
// of the piece's size, which must not be zero. 4 MiB in pieces of 4096 bytes make 1024 calls.
void Sha256(HCRYPTPROV provider, ByteSpan piece, size_t total) {
    HCRYPTHASH hash = 0;
    Require(CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash), "CryptCreateHash");
    for (size_t done = 0; done < total; done += piece.size()) {
        Require(CryptHashData(hash, piece.data(), Size32(piece), 0), "CryptHashData");
    }
    BYTE digest[32];
    DWORD length = sizeof(digest);
    // Asking for the value finishes the hash, so the last step is timed as well.
    Require(CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0), "CryptGetHashParam");
    CryptDestroyHash(hash);
}

PROCESS_MEMORY_COUNTERS Memory() {
    PROCESS_MEMORY_COUNTERS counters{};
    Require(GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)), "GetProcessMemoryInfo");
    return counters;
}

void TimeHashing(HCRYPTPROV ours) {
    const Bytes piece(kPiece, 'x');
    const size_t before = Memory().WorkingSetSize;
    // Time for one MiB. Set against the same figure for 4 MiB, a ratio near 1 means that the cost
    // of a piece does not grow with the message.
    const double large = BestSeconds([&] { Sha256(ours, piece, 64 * kMiB); }) / 64;
    // The peak belongs to the whole life of the process and never falls, so it is read before the
    // 16 MiB buffer below is made.
    const double used = static_cast<double>(Memory().PeakWorkingSetSize - before) / kMiB;
    const double small = BestSeconds([&] { Sha256(ours, piece, 4 * kMiB); }) / 4;
    PrintTimes("a MiB of 64, in 4 KiB pieces", large, small, "a MiB of 4");
    PrintRow("peak memory for those 64", {Figure(used, 0, "MiB"), "64 MiB", Figure(used / 64, 2), "  the message"});

    HCRYPTPROV software = 0;
    // PROV_RSA_AES is the provider type that offers SHA-256, and CRYPT_VERIFYCONTEXT opens it
    // without a key container.
    Require(CryptAcquireContextA(&software, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT), "software provider");
    const Bytes whole(16 * kMiB, 'x');
    PrintTimes("SHA-256 of 16 MiB at once", BestSeconds([&] { Sha256(ours, whole, whole.size()); }),
               BestSeconds([&] { Sha256(software, whole, whole.size()); }), "the software provider");
    CryptReleaseContext(software, 0);
}

// CryptoAPI loads the DLL, and unloads it with the context.
double SecondsToFirstSignature(const Account& account) {
    return BestSeconds([&] {
        // Checked before each of the three runs: with the DLL still in memory, a run would leave
        // out the loading that it is meant to time.
        Require(!GetModuleHandleA("kvtoken.dll"), "unloading");
        CryptoApiSigner signer(account);
        Require(signer.LogIn() && signer.Sign(kMessage), "the first signature");
    });
}

void TimeOperations(const Account& rsa, const Account& sm2) {
    const InstalledDll dll;
    CryptoApiSigner cryptoApi(rsa);
    SkfSigner skf(dll, sm2);
    PrintRow("\ntime", {"library", "reference", "ratio"});
    TimeSignature("RSA-2048 through CryptoAPI", cryptoApi);
    TimeSignature("SM2 through SKF", skf);
    // Comes after TimeSignature, which has logged this signer in.
    TimeHashing(cryptoApi.Provider());
}

}  // namespace

int main() {
    PrintTitle("The library on simulated keys");
    sim::Machine machine;
    sim::Card& card = machine.AddKey({.userPin = kCustomerPin}).card();
    const auto [rsa, sm2] = Enrol();
    CountCommands(card, rsa, sm2);
    TimeOperations(rsa, sm2);

    // Measured before the other keys are added, as the machine keeps them from then on.
    const double oneKey = SecondsToFirstSignature(rsa);
    for (u32 serial = 2; serial <= SLOT_MAX_SLOTS; ++serial)
        machine.AddKey({.serial = serial, .userPin = kCustomerPin});
    // Enrols anew, so the account is on the last of the keys now present.
    PrintTimes("load to signature, 32 keys", SecondsToFirstSignature(Enrol().first), oneKey, "with 1 key");
}
