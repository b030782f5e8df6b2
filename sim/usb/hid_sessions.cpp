#include "sim/usb/hid_sessions.h"

#include "sim/card/crypto/cipher.h"
#include "sim/card/crypto/rsa.h"
#include "sim/usb/wire.h"

namespace sim {
namespace {

constexpr size_t kIdSize = 4;
constexpr size_t kKeySize = 16;
constexpr size_t kHeaderSize = 1 + kIdSize;
constexpr size_t kBlockSize = 8;
constexpr size_t kModulusSize = 128;
constexpr uint8_t kPadMark = 0x80;

// PKCS #1 v1.5 encryption, which puts the message at the end of the block. Nothing when that is no modulus.
std::optional<Bytes> EncryptTo(ByteView modulus, ByteView message) {
    constexpr uint8_t kEncryptionBlock = 2;
    Bytes head = chip::RandomBytes(modulus.size() - message.size());
    std::ranges::replace(head, uint8_t{0}, kPadMark);
    head[0] = 0;
    head[1] = kEncryptionBlock;
    head.back() = 0;
    try {
        return chip::RsaKey::FromModulus(modulus).PublicOperation(wire::Join(head, message));
    } catch (const chip::Refusal&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<Bytes> HidSession::Unwrap(ByteView content) const {
    const size_t pad = content[0];
    const ByteView blocks = content.subspan(kHeaderSize);
    if (blocks.empty() || blocks.size() % kBlockSize != 0 || pad >= kBlockSize) return std::nullopt;

    Bytes command = chip::Ecb(chip::Cipher::TwoKeyDes, chip::Direction::Decrypt, key, blocks);
    const ByteView padding = ByteView(command).last(pad);
    if (pad != 0 && (padding[0] != kPadMark || !wire::AllZero(padding.subspan(1)))) return std::nullopt;
    command.resize(command.size() - pad);
    return command;
}

Bytes HidSession::Wrap(ByteView answer) const {
    const size_t pad = (kBlockSize - answer.size() % kBlockSize) % kBlockSize;
    Bytes padded = wire::Join({}, answer);
    padded.push_back(kPadMark);
    padded.resize(answer.size() + pad);
    const Bytes blocks = chip::Ecb(chip::Cipher::TwoKeyDes, chip::Direction::Encrypt, key, padded);
    return wire::Join(wire::Join({wire::Low(pad)}, id), blocks);
}

size_t HidSession::AnswerRoom(size_t contentSize) {
    return (contentSize - kHeaderSize) / kBlockSize * kBlockSize;
}

std::optional<Bytes> HidSessions::Negotiate(ByteView request) {
    if (request.size() != 1 + kModulusSize || request[0] != 0) return std::nullopt;
    HidSession session{chip::RandomBytes(kIdSize), chip::RandomBytes(kKeySize)};
    session.id[0] |= 1;  // to the host, 0 is no session

    const auto block = EncryptTo(request.subspan(1), wire::Join(session.id, session.key));
    if (!block) return std::nullopt;
    sessions_.push_back(session);
    return wire::Join({0}, *block);
}

std::optional<HidSession> HidSessions::Find(ByteView content) const {
    if (content.size() < kHeaderSize) return std::nullopt;
    for (const HidSession& session : sessions_) {
        if (wire::StartsWith(content.subspan(1), session.id)) return session;
    }
    return std::nullopt;
}

}  // namespace sim
