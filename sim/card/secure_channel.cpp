/*
 * Sets up sessions with the host and wraps the traffic under their keys. A negotiation parses the
 * request, adds a session, encrypts its id and key to the host's public key, and signs request and
 * answer together with the card's own key. Later commands look the session up by id and get a copy
 * of it, whose `Open` and `Seal` do the wrapping.
 */
#include "sim/card/secure_channel.h"

#include <algorithm>

#include "sim/card/crypto/digest.h"
#include "sim/card/wire.h"

namespace sim::chip {
namespace {

constexpr size_t kMaxSessions = 64;
constexpr uint32_t kSm2Request = 0x02000008;
constexpr uint32_t kRsaRequest = 0x02000000;
constexpr size_t kHostModulusSize = 128;

// RFC 8017's encryption padding. The host expects the payload at fixed places, so its size must not vary.
Bytes PadForEncryption(ByteView payload) {
    // The three bytes left out are 00 02 in front and the 00 that ends the filler. A payload of 66
    // bytes gets 59 of filler, 128 in all. The payload may not exceed 125 bytes, or the
    // subtraction wraps.
    Bytes filler = RandomBytes(kHostModulusSize - payload.size() - 3);
    // The first zero after 00 02 marks where the payload begins, so the filler itself must hold
    // none.
    std::ranges::replace(filler, uint8_t{0}, uint8_t{1});
    return Join({Bytes{0, 2}, filler, Bytes{0}, payload});
}

}  // namespace

Bytes Session::Open(ByteView sealed, size_t padding) const {
    const size_t block = BlockSize(cipher);
    // A non-empty multiple of the block, with `padding` below one block, also keeps the
    // subtraction below from wrapping.
    Require(!sealed.empty() && sealed.size() % block == 0 && padding < block, Sw::BadSecureMessage);
    const Bytes padded = Ecb(cipher, Direction::Decrypt, key, sealed);
    const ByteView command = ByteView(padded).first(padded.size() - padding);
    // Padding the command again and comparing everything checks the mark, the zeros and the stated
    // count at once. `PadWithMark` adds a whole block to a command that already fills its blocks,
    // so a count of 0 has to bypass it.
    Require(padding == 0 || PadWithMark(command, block) == padded, Sw::BadSecureMessage);
    return Copy(command);
}

Bytes Session::Seal(ByteView answer) const {
    const size_t block = BlockSize(cipher);
    // The leading count byte is part of what is padded: with 16-byte blocks, an answer of 20 bytes
    // gets 11 zeros and makes 32. The outer remainder turns a full block of padding into none, as
    // for an answer of 15 bytes.
    const size_t padding = (block - (1 + answer.size()) % block) % block;
    return Ecb(cipher, Direction::Encrypt, key, Join({BigEndian(padding, 1), answer, Bytes(padding)}));
}

Bytes SessionTable::Negotiate(const Sm2Identity& identity, ByteView request) {
    Reader reader(request);
    Require(reader.U32() == kSm2Request);
    const ByteView hostPoint = reader.Take(kSm2PointSize);
    // Trailing bytes are refused before `Add` runs, so such a request leaves no session behind.
    reader.End();
    const Bytes answer = Join({identity.certificate, Sm2Encrypt(hostPoint, Add(Cipher::Sm4))});
    return Join({answer, identity.key.Sign(Digest(EVP_sm3(), Join({request, answer})))});
}

Bytes SessionTable::Negotiate(const RsaIdentity& identity, ByteView request) {
    Reader reader(request);
    Require(reader.U32() == kRsaRequest);
    const RsaKey hostKey = RsaKey::FromModulus(reader.Take(kHostModulusSize));
    reader.End();
    const Bytes secret = PadForEncryption(Join({identity.modulusTail, Add(Cipher::TwoKeyDes)}));
    const Bytes answer = Join({identity.certificate, hostKey.PublicOperation(secret)});
    return Join({answer, identity.key.Sign(EVP_sha1(), Digest(EVP_sha1(), Join({request, answer})))});
}

Session SessionTable::Find(uint32_t id) const {
    const auto session = std::ranges::find(sessions_, id, &Session::id);
    Require(session != sessions_.end(), Sw::UnknownSession);
    return *session;
}

Bytes SessionTable::Add(Cipher cipher) {
    const Bytes id = RandomBytes(4);
    sessions_.push_front({Reader(id).U32(), cipher, RandomBytes(KeySize(cipher))});
    // New sessions enter at the front, so the 65th pushes out the oldest.
    if (sessions_.size() > kMaxSessions) sessions_.pop_back();
    return Join({id, sessions_.front().key});
}

}  // namespace sim::chip
