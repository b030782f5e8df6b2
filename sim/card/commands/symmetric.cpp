// The card's one cipher operation and its one hash operation.
#include "sim/card/commands/commands.h"
#include "sim/card/crypto/digest.h"

namespace sim::chip {
namespace {

// The mode byte.
constexpr uint8_t kDecrypt = 1;
constexpr uint8_t kChained = 2;
constexpr uint8_t kMac = 4;

Bytes StartCipher(State& state, const Apdu& apdu, bool agreedKey) {
    // Cleared before anything is checked, so a start that fails does not leave the previous
    // operation running.
    state.memory.cipher.reset();
    CipherOperation operation{static_cast<Cipher>(apdu.p2)};
    const size_t keySize = KeySize(operation.cipher);
    const size_t block = BlockSize(operation.cipher);
    Reader reader(apdu.data);
    operation.mode = reader.U8();
    // Leaves five modes: ECB either way (0, 1), CBC either way (2, 3) and MAC (4). A MAC bit
    // joined with another, as in 5, is refused.
    Require(operation.mode <= kMac);
    // The key must fit the chosen cipher, since the one agreed may have been meant for another.
    if (agreedKey) Require(reader.U8() == kAgreedKeyId && state.memory.agreedKey.size() == keySize, Sw::NoKey);
    operation.key = agreedKey ? state.memory.agreedKey : Copy(reader.Take(keySize));
    // A chained mode may bring an IV of one block, and ECB none.
    const bool chained = (operation.mode & (kChained | kMac)) != 0;
    const ByteView iv = reader.Rest();
    Require(iv.empty() || (chained && iv.size() == block), Sw::WrongLength);
    // Without an IV the chain starts from a block of zeros. ECB gets one too but does not use it.
    operation.chain = iv.empty() ? Bytes(block) : Copy(iv);
    state.memory.cipher = operation;
    return {};
}

Bytes RunCipher(State& state, const Apdu& apdu, bool last) {
    std::optional<CipherOperation>& running = state.memory.cipher;
    // The end of a message may come in several pieces.
    if (!running || running->cipher != static_cast<Cipher>(apdu.p2) || (running->ending && !last)) {
        throw Refusal{Sw::OutOfOrder};
    }
    CipherOperation& operation = *running;
    operation.ending = last;
    const Direction direction = operation.mode & kDecrypt ? Direction::Decrypt : Direction::Encrypt;
    if (!(operation.mode & (kChained | kMac))) return Ecb(operation.cipher, direction, operation.key, apdu.data);

    Bytes output = Cbc(operation.cipher, direction, operation.key, operation.chain, apdu.data);
    // The next piece chains from the last ciphertext block, which is the output when encrypting
    // and the input when decrypting. An empty piece leaves the chain alone.
    const ByteView ciphertext = direction == Direction::Encrypt ? output : apdu.data;
    if (!ciphertext.empty()) operation.chain = Copy(ciphertext.last(operation.chain.size()));
    if (operation.mode != kMac) return output;
    // A MAC shows nothing until a final piece, and then returns the last ciphertext block.
    return last ? operation.chain : Bytes{};
}

const EVP_MD* HashOf(uint8_t code) {
    switch (code) {
        case 0xC2: return EVP_sha256();
        case 0xC3: return EVP_sha384();
        case 0xC4: return EVP_sha512();
        case 0xC5: return EVP_sm3();
        default: throw Refusal{Sw::WrongParameters};
    }
}

Bytes HashResult(const HashOperation& operation) {
    // The data of the start command is kept as the state: empty means hashing from the beginning,
    // anything else is a hash to be resumed.
    if (operation.state.empty()) return Digest(operation.hash, operation.data);
    return FinishDigest(operation.hash, operation.state, 0, operation.data);
}

Bytes StartHash(State& state, const Apdu& apdu) {
    state.memory.hash.reset();
    const HashOperation operation{HashOf(apdu.p2), Copy(apdu.data)};
    HashResult(operation);  // refuses a state of the wrong size
    state.memory.hash = operation;
    return {};
}

Bytes RunHash(State& state, const Apdu& apdu, bool last) {
    std::optional<HashOperation>& running = state.memory.hash;
    // Comparing pointers is enough, because libcrypto returns the same object for an algorithm at
    // each call.
    if (!running || running->hash != HashOf(apdu.p2)) throw Refusal{Sw::OutOfOrder};
    // Pieces are collected and hashed together at the end, so memory grows with the message.
    running->data.insert(running->data.end(), apdu.data.begin(), apdu.data.end());
    return last ? HashResult(Finish(running)) : Bytes{};
}

}  // namespace

Reply CipherOrHash(State& state, const Apdu& apdu) {
    enum : uint8_t { kStartWithKey = 1, kUpdate, kFinal, kStartWithKeyId, kStartHash = 6, kUpdateHash, kFinalHash };
    Require(apdu.data.size() <= state.options.maxCommand, Sw::WrongLength);
    switch (apdu.p1) {
        case kStartWithKey:
        case kStartWithKeyId: return StartCipher(state, apdu, apdu.p1 == kStartWithKeyId);
        case kUpdate:
        case kFinal: return RunCipher(state, apdu, apdu.p1 == kFinal);
        case kStartHash: return StartHash(state, apdu);
        case kUpdateHash:
        case kFinalHash: return RunHash(state, apdu, apdu.p1 == kFinalHash);
        default: throw Refusal{Sw::WrongParameters};
    }
}

}  // namespace sim::chip
