// Signing digests, signing what the screen shows, and the device's own signatures.
#include <utility>

#include "sim/card/char_set.h"
#include "sim/card/commands/commands.h"
#include "sim/card/crypto/digest.h"
#include "sim/card/transaction.h"

namespace sim::chip {
namespace {

constexpr std::string_view kDefaultSignerId = "1234567812345678";  // GM/T 0009
constexpr size_t kBufferSize = 2048;
constexpr size_t kFirstPieceSize = 1920;

bool IsSm2(const KeyPair& key) {
    return std::holds_alternative<Sm2Key>(key);
}

// Null for data that is signed as it stands.
const EVP_MD* HashOf(bool sm2, uint8_t code) {
    constexpr unsigned kCodeMask = 0x7F;  // the top bit is a flag that changes nothing here
    constexpr unsigned kSm3 = 6;
    constexpr unsigned kSm2WithSha256 = 7;
    constexpr unsigned kNoHash = 127;
    // Code 82 becomes 2, which is SHA-384 for RSA and refused for SM2. Code 6 is SM3 for SM2 and
    // beyond the table for RSA.
    const unsigned bare = code & kCodeMask;
    if (sm2) {
        Require(bare == kSm3 || bare == kSm2WithSha256, Sw::WrongParameters);
        return bare == kSm3 ? EVP_sm3() : EVP_sha256();
    }
    if (bare == kNoHash) return nullptr;
    const std::array hashes = {EVP_sha1(), EVP_sha256(), EVP_sha384(), EVP_sha512(), EVP_md5(), EVP_md5_sha1()};
    Require(bare < hashes.size(), Sw::WrongParameters);
    return hashes.at(bare);
}

// Asks HashOf and takes its refusal as the answer. Code 127 counts as valid for RSA, because a
// null hash is returned and not thrown.
bool IsHashCode(bool sm2, uint8_t code) {
    try {
        HashOf(sm2, code);
        return true;
    } catch (const Refusal&) {
        return false;
    }
}

Bytes SignDigest(const KeyPair& key, const EVP_MD* hash, ByteView digest) {
    return IsSm2(key) ? As<Sm2Key>(key).Sign(digest) : As<RsaKey>(key).Sign(hash, digest);
}

// With a hash state from the host the start of the message is already hashed, so Z can no longer
// be put in front of it.
bool StartsWithZ(const DisplaySigning& signing) {
    return signing.state.empty() && IsSm2(signing.key);
}

// Resumes the host's hash state if there is one; otherwise hashes the data from the start, with Z
// before it for SM2.
Bytes MessageDigest(const DisplaySigning& signing) {
    if (!signing.state.empty()) return FinishDigest(signing.hash, signing.state, signing.hashed, signing.data);
    if (!StartsWithZ(signing)) return Digest(signing.hash, signing.data);
    return Digest(signing.hash,
                  Join({Sm2Z(TextBytes(kDefaultSignerId), As<Sm2Key>(signing.key).Point()), signing.data}));
}

Reply ShowAndSign(const State& state, const DisplaySigning& signing) {
    // Keeps subspan within the data. An offset equal to the size is allowed and leaves an empty
    // text. The digest covers the skipped bytes too.
    Require(signing.displayOffset <= signing.data.size());
    const Bytes digest = MessageDigest(signing);
    const std::string shown =
        ToUtf8(ByteView(signing.data).subspan(signing.displayOffset), static_cast<CharSet>(state.contents.charSet));
    const auto transaction = TransactionText(shown);
    // A host sends every SM2 message whole, for the sake of Z; other data only if it is meant to be seen.
    const bool ask = state.options.screen && (transaction || !StartsWithZ(signing));
    return AskIf(ask, Sw::AskSign, transaction.value_or(shown),
                 [key = signing.key, hash = signing.hash, digest] { return SignDigest(key, hash, digest); });
}

// What the first command of a signature holds: the key, a digest or hash state, and perhaps data.
struct Opening {
    KeyPair key;
    const EVP_MD* hash;
    // This and `message` are views into the command's data, so an Opening must not outlive its
    // Apdu. StartDisplay copies what has to last.
    ByteView value;
    std::optional<ByteView> message;
};

Opening ReadOpening(State& state, const Apdu& apdu) {
    Reader reader(apdu.data);
    const ByteView file = reader.Element(0xC0, 1);
    const ByteView value = reader.Element(0xC1, 1);
    std::optional<ByteView> message;
    if (!reader.AtEnd()) message = reader.Element(0xC2, 2);
    reader.End();
    Require(file.size() == 2, Sw::WrongLength);
    const KeyPair key = state.UsePrivateKey(Reader(file).U16());
    // The kind of key must be known first, because the same hash code means different things for
    // SM2 and RSA.
    return {key, HashOf(IsSm2(key), apdu.p2), value, message};
}

DisplaySigning StartDisplay(const Opening& opening) {
    // Data signed as it stands has a null hash, and so cannot be shown and digested here.
    if (!opening.message || !opening.hash) throw Refusal{Sw::WrongData};
    DisplaySigning signing{opening.key, opening.hash, Copy(opening.value)};
    Reader reader(*opening.message);
    // A resumed message starts with five bytes of its own: 00 00 00 40 05 sets `hashed` to 64 and
    // displayOffset to 5, and the data follows.
    if (!signing.state.empty()) {
        signing.hashed = reader.U32();
        signing.displayOffset = reader.U8();
    }
    signing.data = Copy(reader.Rest());
    // Z takes up room in the first piece although the host does not send it, so an SM2 message
    // hashed from its start has kSm2Size bytes less.
    Require(signing.data.size() + (StartsWithZ(signing) ? kSm2Size : 0) <= kFirstPieceSize, Sw::WrongLength);
    return signing;
}

DisplaySigning ContinueDisplay(State& state, const Apdu& apdu) {
    DisplaySigning signing = Finish(state.memory.signing);
    Require(apdu.p2 == 0, Sw::WrongParameters);
    // Limits this piece, not the sum of the pieces: with a 64-byte hash block it may hold 2048 -
    // 64 = 1984 bytes.
    Require(apdu.data.size() + BlockSize(signing.hash) <= kBufferSize, Sw::WrongLength);
    signing.data.insert(signing.data.end(), apdu.data.begin(), apdu.data.end());
    return signing;
}

Reply SignAtOnce(State& state, const Opening& opening) {
    if (opening.message) return ShowAndSign(state, StartDisplay(opening));
    // Without a message the host's value is itself the digest, and it is signed without a
    // question. With fetchSignature the reply is empty and the host collects the signature with
    // kFetch.
    Bytes signature = SignDigest(opening.key, opening.hash, opening.value);
    if (!state.options.fetchSignature) return signature;
    state.memory.signature = std::move(signature);
    return {};
}

}  // namespace

Reply Sign(State& state, const Apdu& apdu) {
    enum : uint8_t { kWhole = 1, kAbort, kFetch, kFirstPiece, kMiddlePiece, kLastPiece };
    Memory& memory = state.memory;
    // Only the two continuing pieces may build on a stored signing; any other step drops it, even
    // one that is refused below.
    if (apdu.p1 != kMiddlePiece && apdu.p1 != kLastPiece) memory.signing.reset();
    // Taken out whatever the step, so a signature can be fetched once and only by the next Sign
    // command.
    const Bytes unfetched = std::exchange(memory.signature, {});
    // Stands before RequireSecure, so an abort takes effect without it. Both kinds of pending work
    // are already cleared by now.
    if (apdu.p1 == kAbort) throw Refusal{Sw::Aborted};
    apdu.RequireSecure();
    switch (apdu.p1) {
        case kWhole: return SignAtOnce(state, ReadOpening(state, apdu));
        case kFetch: Require(!unfetched.empty(), Sw::OutOfOrder); return unfetched;
        case kFirstPiece: memory.signing = StartDisplay(ReadOpening(state, apdu)); return {};
        case kMiddlePiece: memory.signing = ContinueDisplay(state, apdu); return {};
        case kLastPiece: return ShowAndSign(state, ContinueDisplay(state, apdu));
        default: throw Refusal{Sw::WrongParameters};
    }
}

Reply DeviceSignature(State& state, const Apdu& apdu) {
    apdu.RequireP1P2(0);
    Reader reader(apdu.data);
    Reader header(reader.Element(0xC0, 2));
    const ByteView data = reader.Element(0xC1, 2);
    const ByteView extra = reader.Element(0xC2, 2);
    reader.End();
    header.U8();  // the mode, of which this card has only one
    const uint8_t hashCode = header.U8();
    const uint16_t file = header.U16();
    // A request of the second kind names a second hash, for either kind of key, which this card does not use.
    if (!header.AtEnd()) {
        constexpr uint16_t kTwoHashes = 0x7000;
        const uint8_t secondCode = header.U8();
        Require(header.U16() == kTwoHashes);
        Require(IsHashCode(true, secondCode) || IsHashCode(false, secondCode), Sw::WrongParameters);
    }
    header.End();
    const KeyPair key = state.UsePrivateKey(file);

    const EVP_MD* const hash = HashOf(IsSm2(key), hashCode);
    const Sm2Identity& device = state.OwnSm2();
    // The device signs over the public key and both inputs, which ties the first signature's key
    // to this card. The first signature covers `data` alone.
    const Bytes statement = Digest(EVP_sm3(), Join({EncodePublicKey(key), data, extra}));
    return Join({Element(0xC0, 2, SignDigest(key, hash, hash ? Digest(hash, data) : Copy(data))),
                 Element(0xC1, 2, device.key.Sign(statement)), Element(0xC2, 2, device.certificate)});
}

Reply AttestPublicKey(State& state, const Apdu& apdu) {
    Require(apdu.P1P2() <= 1, Sw::WrongParameters);
    // P2 chooses which of the device's own keys signs, and with it how the hash code is read. It
    // does not describe the attested key.
    const bool sm2 = apdu.p2 == 1;
    Reader reader(apdu.data);
    const ByteView publicKey = state.PublicKey(reader.U16());
    const EVP_MD* const hash = HashOf(sm2, reader.U8());
    reader.End();
    // Code 127 gives a null hash for RSA, and there would be nothing to digest the public key
    // with.
    Require(hash != nullptr);
    const Bytes digest = Digest(hash, publicKey);
    return sm2 ? state.OwnSm2().key.Sign(digest) : state.OwnRsa().key.Sign(hash, digest);
}

}  // namespace sim::chip
