// Decrypting with a private key.
#include "sim/card/commands/commands.h"

namespace sim::chip {
namespace {

constexpr size_t kPieceUnit = 64;
constexpr size_t kFileIdSize = 2;

struct Addressed {
    Sm2Key key;
    ByteView ciphertext;
};

// The key's file follows the ciphertext.
Addressed ReadAddressed(State& state, ByteView data, size_t limit) {
    Require(data.size() >= kSm2Overhead + kFileIdSize && data.size() <= limit + kFileIdSize, Sw::WrongLength);
    const KeyPair pair = state.UsePrivateKey(Reader(data.last(kFileIdSize)).U16());
    return {As<Sm2Key>(pair), data.first(data.size() - kFileIdSize)};
}

// Takes more ciphertext and returns as much plaintext. Where C3 comes last, the plaintext lags by C3's size.
Bytes Feed(Sm2Decryption& decryption, ByteView piece, Sm2Order order) {
    const size_t done = decryption.ciphertext.size() - kSm2Overhead;
    decryption.ciphertext.insert(decryption.ciphertext.end(), piece.begin(), piece.end());
    const size_t position = done + (order == Sm2Order::C1C3C2 ? kSm2Overhead : kSm2PointSize);
    Bytes plain = Sm2Kdf(decryption.sharedPoint, done, piece.size());
    for (size_t i = 0; i < plain.size(); ++i) plain[i] ^= decryption.ciphertext[position + i];
    return plain;
}

Bytes FirstPiece(State& state, ByteView data) {
    const Addressed first = ReadAddressed(state, data, state.options.maxCommand);
    Require((first.ciphertext.size() - kSm2Overhead) % kPieceUnit == 0, Sw::WrongLength);
    Sm2Decryption& decryption = state.memory.decryption.emplace(
        Sm2Decryption{first.key, first.key.SharedPoint(first.ciphertext.first(kSm2PointSize)),
                      Copy(first.ciphertext.first(kSm2Overhead))});
    return Feed(decryption, first.ciphertext.subspan(kSm2Overhead), state.options.sm2Order);
}

Bytes MiddlePiece(State& state, ByteView piece) {
    Sm2Decryption decryption = Finish(state.memory.decryption);
    Require(!piece.empty() && piece.size() % kPieceUnit == 0 && piece.size() <= state.options.maxCommand,
            Sw::WrongLength);
    return Feed(state.memory.decryption.emplace(std::move(decryption)), piece, state.options.sm2Order);
}

Bytes LastPiece(State& state, ByteView piece) {
    const Sm2Decryption decryption = Finish(state.memory.decryption);
    Require(piece.size() >= kSm2Size && piece.size() <= state.options.maxCommand + kSm2Size, Sw::WrongLength);
    const Bytes plain = decryption.key.Decrypt(Join({decryption.ciphertext, piece}), state.options.sm2Order);
    return Copy(ByteView(plain).last(piece.size()));
}

Bytes Whole(State& state, ByteView data) {
    constexpr size_t kMaxPieces = 3;
    const Addressed whole = ReadAddressed(state, data, kMaxPieces * state.options.maxCommand);
    return whole.key.Decrypt(whole.ciphertext, state.options.sm2Order);
}

}  // namespace

Reply RsaDecrypt(State& state, const Apdu& apdu) {
    return As<RsaKey>(state.UsePrivateKey(apdu.P1P2())).PrivateOperation(apdu.data);
}

Reply Sm2Decrypt(State& state, const Apdu& apdu) {
    const std::array steps = {MiddlePiece, FirstPiece, LastPiece, Whole};
    Require(apdu.p1 < steps.size() && apdu.p2 == 0, Sw::WrongParameters);
    return steps.at(apdu.p1)(state, apdu.data);
}

}  // namespace sim::chip
