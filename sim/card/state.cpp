/*
 * Gives commands guarded access to the key slots and to the card's own identities. A private key
 * is reached only after the file number and then the user PIN have been checked, so a wrong file
 * gets 6A82 even without the PIN. The identities are made on first use and kept until
 * `ForgetIdentity`.
 */
#include "sim/card/state.h"

namespace sim::chip {
namespace {

constexpr uint8_t kAllSignModes = 7;
constexpr uint8_t kDisplaySignMode = 2;

void Overwrite(Bytes& file, Bytes bytes) {
    // The file keeps its size: the zeros that fill it up also wipe what a longer key left there.
    bytes.resize(file.size());
    file = std::move(bytes);
}

}  // namespace

void State::RequireUser() const {
    Require(memory.verified.contains(Pin::User), Sw::NotVerified);
}

KeyPair State::UsePrivateKey(uint16_t file) {
    SlotOf(file, kPrivateKeyFile);
    RequireUser();
    return DecodePrivateKey(contents.File(file));
}

ByteView State::PublicKey(uint16_t file) {
    SlotOf(file, kPublicKeyFile);
    return TrimPublicKey(contents.File(file));
}

void State::StorePair(unsigned slot, const KeyPair& pair, uint8_t signModes) {
    Bytes publicKey = EncodePublicKey(pair);
    Overwrite(contents.File(static_cast<uint16_t>(kPrivateKeyFile + slot)), EncodePrivateKey(pair));
    Overwrite(contents.File(static_cast<uint16_t>(kPublicKeyFile + slot)), std::move(publicKey));
    contents.signModes.at(slot) = signModes;
}

uint8_t State::SignModes(unsigned slot) const {
    // A stored 0 reads as 7, all modes; without a screen the display bit goes, which leaves 5.
    const uint8_t modes = contents.signModes.at(slot) != 0 ? contents.signModes.at(slot) : kAllSignModes;
    return options.screen ? modes : static_cast<uint8_t>(modes & ~kDisplaySignMode);
}

const Sm2Identity& State::OwnSm2() {
    if (!sm2Identity_) sm2Identity_ = CertifySm2(contents.serial, options.foreignIssuer);
    return *sm2Identity_;
}

const RsaIdentity& State::OwnRsa() {
    if (!rsaIdentity_) rsaIdentity_ = CertifyRsa(options.foreignIssuer);
    return *rsaIdentity_;
}

// The kept SM2 identity was made from `contents.serial`, so a new serial takes effect only after
// this call. References that `OwnSm2` and `OwnRsa` returned earlier become invalid.
void State::ForgetIdentity() {
    sm2Identity_.reset();
    rsaIdentity_.reset();
}

}  // namespace sim::chip
