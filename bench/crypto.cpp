// The library's cryptography beside libcrypto's own implementation of the same algorithms.
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "bench/timing.h"
#include "common/asn1/ecc_signature.h"
#include "common/crypto/aes.h"
#include "common/crypto/cipher.h"
#include "common/crypto/hash.h"
#include "common/crypto/libcrypto.h"
#include "common/crypto/rsa.h"
#include "common/crypto/sm2.h"
#include "common/library.h"
#include "common/random.h"

namespace {

// A whole number of cipher blocks, 1024 of 16 bytes or 2048 of 8, since the ciphers below run
// without padding.
constexpr u32 kBulkSize = 16 * 1024;
// Zero marks a row without a goal: Compare then leaves the last column out.
constexpr double kNoGoal = 0;

using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
using KeyContext = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;

Bytes RandomInput(u32 size) {
    Bytes bytes(size);
    Require(KvGenRandom(bytes.data(), size) == 0, "random bytes");
    return bytes;
}

// Each side answers whether it succeeded. With `bytes` the figures are throughput, else the time of one call.
template <class Ours, class Theirs>
void Compare(const char* name, u32 bytes, double goal, Ours ours, Theirs theirs) {
    // The library's time is at index 0 and libcrypto's at index 1. Both lambdas hold references,
    // which is enough because TimeInTurns finishes before Compare returns.
    const std::vector<double> seconds = TimeInTurns({[&] { Require(ours(), name); }, [&] { Require(theirs(), name); }});
    const auto figure = [bytes](double time) {
        // 16384 bytes in 20 us print as 819.2 MB/s. With `bytes` zero, 0.0015 s print as 1.50 ms.
        return bytes != 0 ? Figure(bytes / time / 1e6, 1, "MB/s") : Figure(time * 1e3, 2, "ms");
    };
    // Above 1 the library is the faster one: 20 us against libcrypto's 30 us give 1.50.
    const double ratio = seconds[1] / seconds[0];
    std::vector<std::string> columns = {figure(seconds[0]), figure(seconds[1]), Figure(ratio, 2)};
    // The unrounded ratio decides, so 0.996 prints as 1.00 and still misses a goal of 1.0. A miss
    // only shows in the table; the program goes on.
    if (goal != kNoGoal) columns.push_back(Figure(goal, 1, ratio >= goal ? "met" : "MISSED"));
    PrintRow(name, columns);
}

void CompareHash(const char* name, KvHashAlgId id, double goal) {
    // Fetched once, outside the timing, so that the search for the algorithm is not charged to
    // libcrypto's calls.
    const Owned<EVP_MD, EVP_MD_free> hash(EVP_MD_fetch(nullptr, name, nullptr));
    const Bytes data = RandomInput(kBulkSize);
    u8 digest[kMaxDigestSize];
    Compare(
        name, kBulkSize, goal, [&] { return KvHashData(id, data.data(), kBulkSize, digest) != 0; },
        [&] { return EVP_Digest(data.data(), kBulkSize, digest, nullptr, hash.get(), nullptr) == 1; });
}

// Every mode in both directions. Each call sets one key up on both sides: the library's from the bytes, as every caller
// gives it, and libcrypto's in a context that was made for the cipher and direction once, before the timing.
void CompareCipher(const char* algorithm, KvCipherAlgId id) {
    constexpr double kGoal = 1.0;
    // Key and IV have the largest sizes of the library's ciphers, so one pair of buffers serves
    // whichever algorithm is asked for, and both sides start from the same bytes.
    const Bytes key = RandomInput(kMaxCipherKeySize);
    const Bytes iv = RandomInput(kMaxCipherBlockSize);
    const Bytes in = RandomInput(kBulkSize);
    Bytes out(kBulkSize);
    for (const bool cbc : {false, true}) {
        // The name serves twice, as the one that libcrypto is asked for, such as "AES-128-CBC",
        // and as the start of the row's label.
        const std::string name = std::string(algorithm) + (cbc ? "-CBC" : "-ECB");
        const Owned<EVP_CIPHER, EVP_CIPHER_free> cipher(EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr));
        // Decryption can take the same random input, because without padding there is no ending
        // that must be well formed.
        for (const bool decrypt : {false, true}) {
            const Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> ctx(EVP_CIPHER_CTX_new());
            Require(cipher && ctx, name.c_str());
            // Padding is turned off after the cipher is set, as it belongs to the initialised
            // context. With it on, decryption would hold the last block back, and EVP_CipherUpdate
            // would give 16368 bytes for a 16-byte block instead of the 16384 that the timed call
            // demands.
            Require(EVP_CipherInit_ex(ctx.get(), cipher.get(), nullptr, key.data(), iv.data(), decrypt ? 0 : 1) == 1 &&
                        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1,
                    name.c_str());
            const std::string row = name + (decrypt ? " decryption" : " encryption");
            Compare(
                row.c_str(), kBulkSize, kGoal,
                [&] {
                    u32 length = kBulkSize;
                    return KvCipherCrypt(kBulkSize, id, cbc, decrypt, key.data(), iv.data(), in.data(), out.data(),
                                         &length) == 0;
                },
                [&] {
                    int length = 0;
                    // The null cipher and the -1 below keep the context's cipher and direction, so
                    // a call only sets the key again and, for CBC, starts the chain from the same
                    // IV. ECB has no IV to restart.
                    const u8* restart = cbc ? iv.data() : nullptr;
                    return EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), restart, -1) == 1 &&
                           EVP_CipherUpdate(ctx.get(), out.data(), &length, in.data(), kBulkSize) == 1 &&
                           length == static_cast<int>(kBulkSize);
                });
        }
    }
}

// The form that a processor without AES instructions gets. libcrypto would then choose another form of its own, which
// this process cannot make it take, so the row has no ratio.
void MeasureAesWithoutInstructions() {
    // An AES-128 key is as long as an AES block, 16 bytes, so the block size serves for both.
    const Bytes key = RandomInput(kAesBlockSize);
    const Bytes iv = RandomInput(kAesBlockSize);
    const Bytes in = RandomInput(kBulkSize);
    Bytes out(kBulkSize);
    // A single piece has nothing to alternate with, but still gets the best of the short rounds.
    const std::vector<double> seconds = TimeInTurns({[&] {
        KvAesCryptConstantTime(key, {.cbc = true, .decrypt = false, .iv = iv.data(), .in = in, .out = out.data()});
    }});
    PrintRow("AES-128-CBC without AES-NI", {Figure(kBulkSize / seconds[0] / 1e6, 1, "MB/s")});
}

// Takes one number out of a libcrypto key, so that the library works with the very key that
// libcrypto holds. The caller gives the width, because a big number does not keep its leading
// zeros. `name` is both the parameter's name and the message on failure.
Bytes PartOf(const Key& key, const char* name, u32 size) {
    BigNum number;
    Bytes bytes(size);
    Require(EVP_PKEY_get_bn_param(key.get(), name, Out(number)) == 1, name);
    Require(WriteNumber(number.get(), bytes), name);
    return bytes;
}

// Makes a context for one kind of operation. An initialised context can run that operation many
// times, so this stays outside the timing.
KeyContext Prepare(const Key& key, int (*init)(EVP_PKEY_CTX*)) {
    KeyContext ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    Require(ctx && init(ctx.get()) == 1, "libcrypto context");
    return ctx;
}

// Here and for RSA libcrypto keeps its key loaded, while the library loads it from bytes in every call.
void CompareSm2() {
    const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
    const Bytes d = PartOf(key, "priv", kSm2Size);
    const Bytes x = PartOf(key, "qx", kSm2Size);
    const Bytes y = PartOf(key, "qy", kSm2Size);
    // Stands for a finished digest. Both sides sign it as it is, so no hashing enters the figures.
    const Bytes e = RandomInput(kSm2Size);
    u8 sig[kSm2SignatureSize];
    u8 der[256];
    size_t derLen = 0;

    const KeyContext signer = Prepare(key, EVP_PKEY_sign_init);
    Compare(
        "SM2 signature", 0, kNoGoal, [&] { return KvSm2SignHash(d.data(), e.data(), sig, sig + kSm2Size) == 0; },
        [&] {
            // In: the room in the buffer; out: the length of the signature. It is set again in
            // every call, because DER lengths vary and a short signature would otherwise leave too
            // little room for the next. After the timing it holds the length of the last one,
            // which the verification uses.
            derLen = sizeof(der);
            return EVP_PKEY_sign(signer.get(), der, &derLen, e.data(), e.size()) == 1;
        });

    // The time depends on the signature, so both check the same one.
    u32 sigLen = sizeof(sig);
    // Replaces the library's own signature in `sig` with libcrypto's, as r followed by s. This has
    // to follow the signature timing, which fills `der`.
    Require(KvEccSigDerToFixed(der, derLen, kSm2Size, sig, &sigLen) == 0, "signature form");
    const KeyContext verifier = Prepare(key, EVP_PKEY_verify_init);
    // A goal of 0.9 lets the library take up to 1/0.9, about 1.11 times, as long as libcrypto.
    Compare(
        "SM2 verification", 0, 0.9,
        [&] { return KvSm2VerifyHash(x.data(), y.data(), e.data(), sig, sig + kSm2Size) == 0; },
        [&] { return EVP_PKEY_verify(verifier.get(), der, derLen, e.data(), e.size()) == 1; });

    const KeyContext encrypter = Prepare(key, EVP_PKEY_encrypt_init);
    // Room for either side's form: the point, the hash and the 32-byte message come to 128 bytes
    // before any framing.
    u8 cipher[256];
    Compare(
        "SM2 encryption", 0, kNoGoal,
        [&] {
            u32 length = sizeof(cipher);
            return KvSm2EncryptC1C3C2(x.data(), y.data(), e.data(), Size32(e), cipher, &length) == 0;
        },
        [&] {
            size_t length = sizeof(cipher);
            return EVP_PKEY_encrypt(encrypter.get(), cipher, &length, e.data(), e.size()) == 1;
        });
}

void CompareRsa() {
    constexpr u32 kModLen = 128;
    const Key key(EVP_RSA_gen(8 * kModLen));
    const Bytes n = PartOf(key, "n", kModLen);
    // The primes are half as long as the modulus, 64 bytes each, and the two exponents and the
    // coefficient are each smaller than one of the primes.
    const Bytes p = PartOf(key, "rsa-factor1", kModLen / 2);
    const Bytes q = PartOf(key, "rsa-factor2", kModLen / 2);
    const Bytes dP = PartOf(key, "rsa-exponent1", kModLen / 2);
    const Bytes dQ = PartOf(key, "rsa-exponent2", kModLen / 2);
    const Bytes qInv = PartOf(key, "rsa-coefficient1", kModLen / 2);
    Bytes in = RandomInput(kModLen);
    // Raw RSA needs a number below the modulus. A 1024-bit modulus has its top bit set, so its
    // first byte is at least 0x80, and a leading zero keeps the input below it.
    in[0] = 0;
    u8 out[kModLen];

    // Builds libcrypto's side of a row from an init function and the matching operation. The
    // context moves into the returned closure, which therefore keeps it alive for as long as
    // Compare runs; the buffers stay with CompareRsa.
    const auto theirs = [&](auto init, auto run) {
        KeyContext ctx = Prepare(key, init);
        // Can only be set once the context has its operation. Without padding libcrypto does the
        // bare exponentiation on 128 bytes, like the library's raw functions.
        Require(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) == 1, "no padding");
        return [&in, &out, run, ctx = std::move(ctx)] {
            size_t length = kModLen;
            return run(ctx.get(), out, &length, in.data(), kModLen) == 1;
        };
    };
    const ByteSpan e = kRsaDefaultExponent;
    Compare(
        "RSA-1024 public", 0, kNoGoal,
        [&] { return KvRsaPublicRaw(kModLen, n.data(), e.data(), Size32(e), in.data(), out) == 0; },
        theirs(EVP_PKEY_encrypt_init, EVP_PKEY_encrypt));
    Compare(
        "RSA-1024 private", 0, 0.9,
        [&] {
            return KvRsaPrivateRaw(kModLen, n.data(), p.data(), q.data(), dP.data(), dQ.data(), qInv.data(), in.data(),
                                   out) == 0;
        },
        theirs(EVP_PKEY_decrypt_init, EVP_PKEY_decrypt));
}

}  // namespace

int main() {
    // Comes before the comparisons, which draw their inputs from the library's own random
    // generator.
    Require(KvLibInit() == 0, "start");
    PrintTitle("Cryptography");
    PrintRow("", {"kvtoken", "libcrypto", "speed ratio", "goal"});
    CompareHash("SM3", KV_HASH_SM3, 1.0);
    CompareHash("SHA3-256", KV_HASH_SHA3_256, 1.0);
    CompareHash("SHA256", KV_HASH_SHA256, kNoGoal);
    CompareCipher("AES-128", KV_CIPHER_AES128);
    MeasureAesWithoutInstructions();
    CompareCipher("SM4", KV_CIPHER_SM4);
    CompareCipher("DES-EDE3", KV_CIPHER_3DES_3KEY);
    CompareSm2();
    CompareRsa();
    KvLibFinal();
}
