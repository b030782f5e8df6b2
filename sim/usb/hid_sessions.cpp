#include "sim/usb/hid_sessions.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>

#include "sim/usb/wire.h"

namespace sim {
namespace {

constexpr size_t kHeaderSize = 1 + sizeof(HidSession::id);
constexpr size_t kBlockSize = 8;
constexpr size_t kModulusSize = 128;
constexpr uint8_t kPadMark = 0x80;

enum class Direction { Decrypt, Encrypt };

Bytes TripleDes(const HidSession& session, Direction direction, ByteView blocks) {
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                                  EVP_CIPHER_CTX_free);
    Bytes result(blocks.size());
    int size = 0;
    if (!EVP_CipherInit(context.get(), EVP_des_ede_ecb(), session.key.data(), nullptr,
                        direction == Direction::Encrypt ? 1 : 0) ||
        !EVP_CIPHER_CTX_set_padding(context.get(), 0) ||
        !EVP_CipherUpdate(context.get(), result.data(), &size, blocks.data(), static_cast<int>(blocks.size()))) {
        throw std::runtime_error("3DES failed");
    }
    return result;
}

// PKCS #1 v1.5 encryption, which puts the message at the end of the block.
std::optional<Bytes> EncryptTo(ByteView modulus, ByteView message) {
    const std::unique_ptr<RSA, decltype(&RSA_free)> rsa(RSA_new(), RSA_free);
    BIGNUM* exponent = BN_new();
    BN_set_word(exponent, RSA_F4);
    RSA_set0_key(rsa.get(), BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr), exponent, nullptr);
    Bytes block(modulus.size());
    const int size = RSA_public_encrypt(static_cast<int>(message.size()), message.data(), block.data(), rsa.get(),
                                        RSA_PKCS1_PADDING);
    if (size != static_cast<int>(block.size())) return std::nullopt;
    return block;
}

}  // namespace

std::optional<Bytes> HidSession::Unwrap(ByteView content) const {
    const size_t pad = content[0];
    const ByteView blocks = content.subspan(kHeaderSize);
    if (blocks.empty() || blocks.size() % kBlockSize != 0 || pad >= kBlockSize) return std::nullopt;

    Bytes command = TripleDes(*this, Direction::Decrypt, blocks);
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
    return wire::Join(wire::Join({wire::Low(pad)}, id), TripleDes(*this, Direction::Encrypt, padded));
}

size_t HidSession::AnswerRoom(size_t contentSize) {
    return (contentSize - kHeaderSize) / kBlockSize * kBlockSize;
}

std::optional<Bytes> HidSessions::Negotiate(ByteView request) {
    if (request.size() != 1 + kModulusSize || request[0] != 0) return std::nullopt;
    HidSession session{};
    if (RAND_bytes(session.id.data(), sizeof session.id) != 1 ||
        RAND_bytes(session.key.data(), sizeof session.key) != 1) {
        throw std::runtime_error("no random bytes");
    }
    session.id[0] |= 1;  // to the host, 0 is no session

    const auto block = EncryptTo(request.subspan(1), wire::Join(wire::Join({}, session.id), session.key));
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
