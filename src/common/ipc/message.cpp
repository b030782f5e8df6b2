#include "common/ipc/message.h"

#include <ctime>

#include <build_settings.h>

#include "common/byte_cursor.h"
#include "common/crypto/cipher.h"
#include "common/crypto/hash.h"
#include "common/random.h"
#include "common/secret.h"

namespace {

constexpr size_t kHelloWordSize = 8;  // with the terminator
constexpr u32 kHelloDataTag = 0x11;
constexpr u32 kHelloProofTag = 0x22;
constexpr u32 kHelloFramingSize = 4 * sizeof(u32);

// A word that is put together when it is needed, so that the file does not hold it as a text.
class HiddenWord {
public:
    consteval explicit HiddenWord(const char (&word)[kHelloWordSize]) {
        for (size_t i = 0; i < kHelloWordSize; ++i) masked_[i] = static_cast<u8>(word[i] ^ kMask);
    }

    [[nodiscard]] SecretArray<kHelloWordSize> Reveal() const {
        const volatile u8 mask = kMask;  // or the compiler would store the word after all
        SecretArray<kHelloWordSize> word;
        for (size_t i = 0; i < kHelloWordSize; ++i) word[i] = masked_[i] ^ mask;
        return word;
    }

private:
    static constexpr u8 kMask = 0xA7;
    std::array<u8, kHelloWordSize> masked_{};
};

constexpr std::string_view KvIpcChannelWord = KV_IPC_CHANNEL_WORD;
constexpr HiddenWord KvIpcHelloKeyWord(KV_IPC_HELLO_KEY_WORD);
constexpr HiddenWord KvIpcHelloTextWord(KV_IPC_HELLO_TEXT_WORD);
static_assert(KvIpcChannelWord.size() == 13);

// What a hello record holds, encrypted.
struct HelloProof {
    std::array<u8, kHelloWordSize> word;
    std::array<i32, 9> localTime;
    std::array<char, 4> end;
};
static_assert(sizeof(HelloProof) == 48);

constexpr std::array<char, 4> kHelloEnd = {"End"};

using Digest = SecretArray<kSha1DigestSize>;
using Key = SecretArray<kIpcKeySize>;

Digest Sha1(ByteSpan data) {
    Digest digest;
    KvHashData(KV_HASH_SHA1, data.data(), Size32(data), digest.data());  // fails only for an empty message
    return digest;
}

Key HelloKey(ByteSpan data) {
    const Digest ofWord = Sha1(KvIpcHelloKeyWord.Reveal());
    const Digest ofData = Sha1(data);
    Key key;
    ByteWriter(key).Put(ByteSpan(ofWord).first(kIpcKeySize / 2)).Put(ByteSpan(ofData).first(kIpcKeySize / 2));
    return key;
}

std::tm LocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    if (const std::tm* ofThisThread = std::localtime(&now)) local = *ofThisThread;
#else
    localtime_r(&now, &local);
#endif
    return local;
}

Secret<HelloProof> ProofOfNow() {
    const std::tm now = LocalTime();
    Secret<HelloProof> proof;
    proof.word = KvIpcHelloTextWord.Reveal().Get();
    proof.localTime = {now.tm_sec,  now.tm_min,  now.tm_hour, now.tm_mday, now.tm_mon,
                       now.tm_year, now.tm_wday, now.tm_yday, now.tm_isdst};
    proof.end = kHelloEnd;
    return proof;
}

}  // namespace

bool KvRandomFillWeak(u8* buf, int len) {
    return buf && len >= 0 && KvGenRandom(buf, static_cast<u32>(len)) == 0;
}

bool KvIpcMakeMessageKey(const u8* nonce, u32 nonceLen, u8* key, u32* keyLen) {
    if (!nonce || !key || !keyLen || nonceLen < kIpcNonceSize || *keyLen < kIpcKeySize) return false;
    constexpr size_t kFromNonce = 16;
    constexpr size_t kFromWord = 14;

    const Digest ofNonce = Sha1({nonce, kIpcNonceSize});
    const Digest ofWord = Sha1(TextBytes(KvIpcChannelWord));
    const ByteSpan a = ByteSpan(ofNonce).first(kFromNonce);
    const ByteSpan b = ByteSpan(ofWord).last(kFromWord);
    SecretArray<2 * (kFromNonce + kFromWord)> mixed;
    ByteWriter(mixed).Put(a).Put(b).Put(a).Put(b);

    ByteWriter({key, kIpcKeySize}).Put(Sha1(mixed)).Put(a.last(kIpcKeySize - kSha1DigestSize));
    *keyLen = kIpcKeySize;
    return true;
}

bool KvIpcMakeHelloRecord(const u8* data, u32 dataLen, u8* out, u32* outLen) {
    constexpr u32 kOverhead = kHelloFramingSize + sizeof(HelloProof);
    if (!data || !outLen || dataLen < kIpcNonceSize || !RangeFits(kOverhead, dataLen, UINT32_MAX)) return false;
    const u32 needed = dataLen + kOverhead;
    if (out && *outLen < needed) return false;
    *outLen = needed;
    if (!out) return true;

    ByteWriter record({out, needed});
    record.U32Le(kHelloDataTag).U32Le(dataLen).Put({data, dataLen}).U32Le(kHelloProofTag).U32Le(sizeof(HelloProof));
    const Secret<HelloProof> proof = ProofOfNow();
    u32 length = sizeof(HelloProof);
    return KvCipherEncryptEcb(KV_CIPHER_3DES_3KEY, HelloKey({data, dataLen}).data(), BytesOf(proof.Get()).data(),
                              sizeof(HelloProof), record.Reserve(sizeof(HelloProof)).data(), &length) == 0;
}

bool KvIpcCheckHelloRecord(ByteSpan bytes) {
    ByteReader record(bytes);
    const u32 dataTag = record.U32Le();
    const ByteSpan data = record.Take(record.U32Le());
    const u32 proofTag = record.U32Le();
    const ByteSpan encrypted = record.Take(record.U32Le());
    if (!record.Ok() || dataTag != kHelloDataTag || proofTag != kHelloProofTag) return false;
    if (data.size() < kIpcNonceSize || encrypted.size() != sizeof(HelloProof)) return false;

    // The time is not compared: it is local, and jumps when the clocks change.
    Secret<HelloProof> proof;
    u32 length = sizeof(HelloProof);
    return KvCipherDecryptEcb(KV_CIPHER_3DES_3KEY, HelloKey(data).data(), encrypted.data(), sizeof(HelloProof),
                              MutableBytesOf(proof.Get()).data(), &length) == 0 &&
           KvConstantTimeEqual(proof.word, KvIpcHelloTextWord.Reveal()) && proof.end == kHelloEnd;
}
