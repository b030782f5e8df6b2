// Importing a key pair from its envelope.
#include <utility>

#include "sim/card/commands/commands.h"

namespace sim::chip {
namespace {

constexpr uint8_t kWrappedKeyTag = 0xC0;
constexpr uint8_t kEncryptedKeyTag = 0xC1;
constexpr uint8_t kPublicKeyTag = 0xC2;
constexpr uint8_t kHeaderTag = 0xC3;

constexpr uint8_t kLargestRsaKind = 2;  // the modulus has 128 << kind bytes
constexpr uint8_t kSm2Kind = 0x80;
constexpr uint8_t kNoCipher = 0;
constexpr uint8_t kChained = 0x80;

struct Envelope {
    unsigned slot = 0;
    uint16_t unwrappingFile = 0;
    uint8_t kind = 0;
    uint8_t cipher = 0;
    ByteView wrappedKey;
    ByteView encryptedKey;
    ByteView publicKey;
};

Envelope ReadHead(Reader& reader) {
    Reader header(reader.Element(kHeaderTag, 2));
    Envelope envelope;
    const uint16_t privateFile = header.U16();
    envelope.slot = SlotOfPair(header.U16(), privateFile);
    envelope.unwrappingFile = header.U16();
    envelope.kind = header.U8();
    envelope.cipher = header.U8();
    header.End();
    if (envelope.cipher != kNoCipher) envelope.wrappedKey = reader.Element(kWrappedKeyTag, 2);
    return envelope;
}

// Envelopes number the two kinds of triple DES in their own way.
Cipher EnvelopeCipher(uint8_t code) {
    if (code == 1) return Cipher::ThreeKeyDes;
    if (code == 2) return Cipher::TwoKeyDes;
    Require(code != kNoCipher);
    return static_cast<Cipher>(code);
}

Bytes Unwrap(State& state, uint16_t file, ByteView ciphertext) {
    const KeyPair pair = file == 0 ? Finish(state.memory.temporaryPair) : state.UsePrivateKey(file);
    if (const auto* rsa = std::get_if<RsaKey>(&pair)) return rsa->Decrypt(ciphertext);
    return As<Sm2Key>(pair).Decrypt(ciphertext, state.options.sm2Order);
}

Bytes Decrypt(State& state, const Envelope& envelope) {
    if (envelope.cipher == kNoCipher) return Unwrap(state, envelope.unwrappingFile, envelope.encryptedKey);
    const Cipher cipher = EnvelopeCipher(static_cast<uint8_t>(envelope.cipher & ~kChained));
    const Bytes iv(BlockSize(cipher));
    const Bytes key = Unwrap(state, envelope.unwrappingFile, envelope.wrappedKey);
    return envelope.cipher & kChained ? Cbc(cipher, Direction::Decrypt, key, iv, envelope.encryptedKey)
                                      : Ecb(cipher, Direction::Decrypt, key, envelope.encryptedKey);
}

KeyPair ParsePair(const Envelope& envelope, ByteView plain) {
    if (envelope.kind != kSm2Kind) {
        const RsaKey key = RsaKey::FromDer(plain);
        Require(envelope.kind <= kLargestRsaKind && key.Size() == size_t{128} << envelope.kind);
        Require(envelope.publicKey.empty());
        return key;
    }
    // The scalar comes alone, at the end of a field of twice its size, or behind its point.
    Require(!plain.empty() && plain.size() % kSm2Size == 0 && plain.size() <= kSm2PointSize + kSm2Size);
    const Sm2Key key(plain.last(kSm2Size));
    Require(envelope.publicKey.empty() || Equal(envelope.publicKey, key.Point()));
    return key;
}

Bytes Import(State& state, const Envelope& envelope) {
    state.StorePair(envelope.slot, ParsePair(envelope, Decrypt(state, envelope)), 0);
    return {};
}

Bytes ImportWhole(State& state, ByteView data) {
    Reader reader(data);
    Envelope envelope = ReadHead(reader);
    envelope.encryptedKey = reader.Element(kEncryptedKeyTag, 2);
    if (!reader.AtEnd()) envelope.publicKey = reader.Element(kPublicKeyTag, 2);
    reader.End();
    return Import(state, envelope);
}

// Piece 1 is the head; pieces 2 and 3 are the encrypted key.
Bytes ImportPiece(State& state, size_t number, ByteView data) {
    constexpr size_t kSecondPieceSize = 1280;
    std::vector<Bytes> pieces = std::exchange(state.memory.importPieces, {});
    if (number == 1) pieces.clear();
    Require(pieces.size() + 1 == number, Sw::OutOfOrder);
    Require(number != 2 || data.size() == kSecondPieceSize, Sw::WrongLength);
    pieces.push_back(Copy(data));

    Reader head(pieces[0]);
    Envelope envelope = ReadHead(head);
    head.End();
    if (number < 3) {
        state.memory.importPieces = std::move(pieces);
        return {};
    }
    const Bytes encryptedKey = Join({pieces[1], pieces[2]});
    envelope.encryptedKey = encryptedKey;
    return Import(state, envelope);
}

}  // namespace

Reply ImportKeyPair(State& state, const Apdu& apdu) {
    Require(apdu.p1 <= 3 && apdu.p2 == 2, Sw::WrongParameters);
    state.RequireUser();
    return apdu.p1 == 0 ? ImportWhole(state, apdu.data) : ImportPiece(state, apdu.p1, apdu.data);
}

}  // namespace sim::chip
