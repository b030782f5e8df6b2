/*
 * Plays the host's side of the secure channel with a card. Negotiate comes first: by the card's
 * version it chooses a key exchange, which leaves the cipher, the session id and the session key
 * in the object. Secure encrypts a command with them, and Unwrap decrypts the answer. The builders
 * of PIN data fetch a challenge through Secure, so they too need a session.
 */
#include "tests/sim/card_host.h"

#include <openssl/bn.h>
#include <openssl/rsa.h>

#include <stdexcept>

#include "issuer_keys.h"

namespace {

Answer Split(const Bytes& answer) {
    // For an answer under two bytes this wraps to a huge size, and Slice throws before the status
    // is read.
    const size_t size = answer.size() - 2;
    return {Slice(answer, 0, size), static_cast<u16>(answer[size] << 8 | answer[size + 1])};
}

ReferenceKey Sm2Point(ByteSpan point) {
    return ReferenceKey::Sm2Public(point.first(32), point.last(32));
}

Bytes TwoKeyDes(const Bytes& key, const Bytes& data) {
    return ReferenceEncrypt(KV_CIPHER_3DES_2KEY, key, {}, data, false);
}

// What the RSA root signed; empty if it did not.
Bytes RecoverFromRoot(const Bytes& signature) {
    RSA* const root = RSA_new();
    BIGNUM* const exponent = BN_new();
    BN_set_word(exponent, RSA_F4);
    // The key takes ownership of the modulus and the exponent, so RSA_free below frees them too.
    RSA_set0_key(root, BN_bin2bn(kRootRsa1024Modulus, 128, nullptr), exponent, nullptr);
    Bytes payload(128);
    const int size = RSA_public_decrypt(128, signature.data(), payload.data(), root, RSA_PKCS1_PADDING);
    RSA_free(root);
    // A failed decryption returns -1, which becomes an empty result.
    payload.resize(size > 0 ? static_cast<size_t>(size) : 0);
    return payload;
}

}  // namespace

Bytes Text(std::string_view text) {
    return {text.begin(), text.end()};
}

Bytes operator+(Bytes left, const Bytes& right) {
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

Bytes Slice(const Bytes& bytes, size_t offset, size_t count) {
    if (offset + count > bytes.size()) throw std::out_of_range("the answer is too short");
    const auto part = std::span(bytes).subspan(offset, count);
    return {part.begin(), part.end()};
}

// The count is a single byte, so the value must be shorter than 256 bytes.
Bytes Counted(const Bytes& value) {
    return Bytes{static_cast<u8>(value.size())} + value;
}

// Puts the high byte before the low byte that Counted writes: 300 bytes begin with 01 2C.
Bytes CountedLong(const Bytes& value) {
    return Bytes{static_cast<u8>(value.size() >> 8)} + Counted(value);
}

// The contents start after four bytes. If the last of these is 1, an SM2 point follows; otherwise
// bytes 1 and 2 give the length of an RSA modulus, high byte first.
ReferenceKey PublicKeyOfFile(const Bytes& file) {
    if (file.at(3) == 1) return Sm2Point(Slice(file, 4, 64));
    return ReferenceKey::RsaPublic(Slice(file, 4, static_cast<size_t>(file[1] << 8 | file[2])));
}

Bytes PointOf(const ReferenceKey& sm2Key) {
    const KvSm2Blob key = sm2Key.PublicRecord().sm2;
    return Bytes(key.x, key.x + 32) + Bytes(key.y, key.y + 32);
}

bool CardHost::Negotiate() {
    return card_.Options().cosVersion > 0x0202 ? NegotiateSm2() : NegotiateRsa();
}

// The answer holds 68 bytes with the card's point at 4, the root's signature over them at 68, the
// encrypted secret at 132 and the card's signature at 248, 312 bytes in all. The session fields
// are set before the signatures are checked, so use them only after true.
bool CardHost::NegotiateSm2() {
    const ReferenceKey host = ReferenceKey::Sm2();
    const Bytes request = Hex("02 00 00 08") + PointOf(host);
    const Bytes answer = Plain(Hex("80 33 4B 4E") + Counted(request)).data;
    const Bytes secret = host.Decrypt(Slice(answer, 132, 116)).value();
    cipher_ = KV_CIPHER_SM4;
    sessionId_ = Slice(secret, 0, 4);
    sessionKey_ = Slice(secret, 4, 16);
    const auto signedBy = [](ByteSpan point, const Bytes& message, const Bytes& signature) {
        return Sm2Point(point).VerifiesDigest(KV_HASH_SM3, ReferenceDigest(KV_HASH_SM3, message), signature);
    };
    return answer.size() == 312 && signedBy(kRootSm2PublicKey, Slice(answer, 0, 68), Slice(answer, 68, 64)) &&
           signedBy(Slice(answer, 4, 64), request + Slice(answer, 0, 248), Slice(answer, 248, 64));
}

// A 128-byte signature with PKCS #1 padding holds at most 117 bytes, too few for the card's whole
// modulus. So 82 bytes of it come from the certificate, after 35 bytes of digest data, and the
// other 46 from the start of the secret.
bool CardHost::NegotiateRsa() {
    const ReferenceKey host = ReferenceKey::Rsa(1024);
    const KvRsaBlob hostKey = host.PublicRecord().rsa;
    const Bytes request = Hex("02 00 00 00") + Bytes(hostKey.n, hostKey.n + 128);
    const Bytes answer = Plain(Hex("80 33 4B 4E 00") + CountedLong(request)).data;
    const Bytes secret = host.Decrypt(Slice(answer, 128, 128)).value();
    cipher_ = KV_CIPHER_3DES_2KEY;
    sessionId_ = Slice(secret, 46, 4);
    sessionKey_ = Slice(secret, 50, 16);
    const Bytes certified = RecoverFromRoot(Slice(answer, 0, 128));
    // Checked before the slices below, which would throw on shorter data.
    if (certified.size() != 117 || secret.size() != 66) return false;
    const Bytes modulus = Slice(certified, 35, 82) + Slice(secret, 0, 46);
    return Slice(certified, 0, 35) == Hex("3021300906052B0E03021A05000414") + ReferenceDigest(KV_HASH_SHA1, modulus) &&
           ReferenceKey::RsaPublic(modulus).VerifiesMessage(KV_HASH_SHA1, request + Slice(answer, 0, 256),
                                                            Slice(answer, 256, 128));
}

Answer CardHost::Plain(const Bytes& command) {
    return Split(card_.Transmit(command));
}

Answer CardHost::Secure(const Bytes& command) {
    const size_t block = cipher_ == KV_CIPHER_SM4 ? 16 : 8;
    // A command of 5 bytes gets 11 bytes of padding under SM4, 80 and then zeros; one of 16 gets
    // none. The header carries the padding's length.
    Bytes padding((block - command.size() % block) % block);
    if (!padding.empty()) padding[0] = 0x80;
    const Bytes data = Bytes{0, 0, 0, static_cast<u8>(padding.size())} + sessionId_ +
                       ReferenceEncrypt(cipher_, sessionKey_, {}, command + padding, false);
    return Unwrap(Plain(Hex("80 33 53 4D") + (data.size() < 256 ? Counted(data) : Hex("00") + CountedLong(data))));
}

Answer CardHost::Poll() {
    return Unwrap(Plain(Hex("FF FF FF FF 14 05 00 00")));
}

Answer CardHost::Unwrap(const Answer& outer) const {
    // An outer error carries no encrypted data, so it is returned as it is.
    if (outer.status != 0x9000) return outer;
    const Bytes plain = ReferenceDecrypt(cipher_, sessionKey_, {}, outer.data, false);
    // The first byte counts the padding at the end: of 16 bytes that begin with 3, the 12 after
    // the first are the answer with its status.
    return Split(Slice(plain, 1, plain.size() - 1 - plain.at(0)));
}

Bytes CardHost::Challenge(u8 size) {
    return Secure(Hex("00 84 00 00") + Bytes{size}).data;
}

// Mixes in the chip's serial number, so the same PIN gives different keys on different cards. Half
// of the digest encrypts the other half.
Bytes CardHost::PinKey(std::string_view pin) const {
    const Bytes digest = ReferenceDigest(KV_HASH_SM3, Text(pin) + card_.ChipSerial());
    return ReferenceEncrypt(KV_CIPHER_SM4, Slice(digest, 0, 16), {}, Slice(digest, 16, 16), false);
}

Bytes CardHost::VerifyCommand(std::string_view pin, u8 reference) {
    const Bytes challenge = Challenge(16);
    // The second half of the challenge and its complement, encrypted with the PIN key, make a
    // one-time key, which then encrypts the first half.
    Bytes seed = Slice(challenge, 8, 8);
    for (const u8 byte : Slice(challenge, 8, 8)) seed.push_back(static_cast<u8>(~byte));
    return Bytes{0x80, 0x82, 0, reference} + Counted(TwoKeyDes(TwoKeyDes(PinKey(pin), seed), Slice(challenge, 0, 8)));
}

// Encrypts the new PIN's key with the authority's and appends a 4-byte MAC, 20 bytes after the
// count. The challenge must have at least 8 bytes, as its first 8 start the MAC's chain.
Bytes CardHost::NewPinData(std::string_view authority, std::string_view pin, u8 challengeSize) {
    const Bytes key = PinKey(authority);
    const Bytes encrypted = TwoKeyDes(key, PinKey(pin));
    const Bytes left = Slice(key, 0, 8);
    const Bytes chain =
        ReferenceEncrypt(KV_CIPHER_3DES_2KEY, left + left, Slice(Challenge(challengeSize), 0, 8), encrypted, false);
    Bytes last = Slice(chain, 8, 8);
    // Equals adding a padding block of 80 and seven zeros to the chain.
    last[0] ^= 0x80;
    return Counted(encrypted + Slice(TwoKeyDes(key, last), 0, 4));
}
