/*
 * Builds, saves and restores what the card keeps without power, and derives its initial
 * credentials. Fresh makes a new card, and Load lays saved bytes over such a card, so the fresh
 * one supplies the size of each field. Save and Load share one walk over the fields, which keeps
 * their order the same. Initialise rebuilds the files and the two holders' PINs but leaves the
 * other credentials and the settings alone. Keys made from PINs depend on the serial, which must
 * therefore be set first.
 */
#include "sim/card/contents.h"

#include <algorithm>

#include "build_settings.h"
#include "sim/card/crypto/cipher.h"
#include "sim/card/crypto/digest.h"
#include "sim/card/crypto/libcrypto.h"
#include "sim/card/file_system.h"
#include "sim/card/key_files.h"
#include "sim/card/wire.h"

namespace sim::chip {
namespace {

// Load tells layouts apart by this text and the total size. A new layout of the same size needs a
// new text.
constexpr std::string_view kSavedMagic = "simulated card 1";
constexpr uint32_t kChipSerialPrefix = 0x4B565349;

std::map<uint16_t, Bytes> BlankFiles() {
    std::map<uint16_t, Bytes> files = {
        {kMainFile, Bytes(kMainFileSize)}, {kZone2File, Bytes(kZone2Size)}, {kKeyAreaFile, Bytes(kKeyAreaSize)}};
    for (unsigned slot = 0; slot < kKeySlots; ++slot) {
        files[static_cast<uint16_t>(kPublicKeyFile + slot)].resize(kPublicKeyFileSize);
        files[static_cast<uint16_t>(kPrivateKeyFile + slot)].resize(kPrivateKeyFileSize);
    }
    return files;
}

// Shows `visit` every field in the order in which they are saved. Each has a fixed size.
template <class Self, class Visit>
void ForEachField(Self& contents, Visit visit) {
    const auto number = [&](auto& value) {
        // Numbers take four bytes whatever their type: a triesLeft of 3 is saved as 00 00 00 03.
        // Unless the contents are const, the bytes are then read back, which is how loading works.
        Bytes bytes = BigEndian(value, sizeof(uint32_t));
        visit(bytes);
        if constexpr (!std::is_const_v<Self>) value = static_cast<std::decay_t<decltype(value)>>(Reader(bytes).U32());
    };
    number(contents.serial);
    // A std::map runs in order of its keys, so the files are saved in order of their ids.
    for (auto& file : contents.files) visit(file.second);
    for (auto& credential : contents.credentials) {
        visit(credential.key);
        number(credential.triesLeft);
    }
    visit(contents.signModes);
    number(contents.charSet);
    number(contents.language);
    number(contents.fontSize);
    number(contents.deviceSetting);
    number(contents.signTimeout);
    visit(contents.protectKey);
    visit(contents.protectKeyInfo);
}

}  // namespace

Contents Contents::Fresh(const CardOptions& options) {
    Contents contents;
    contents.serial = options.serial;
    contents.protectKey = RandomBytes(kSecretSize);
    // Initialise does not set these two, so they get their keys here.
    for (const Pin pin : {Pin::Transport, Pin::Device}) contents.Of(pin).key = contents.InitialKey(pin);
    contents.Initialise();
    if (!options.userPin.empty()) contents.SetUserKey(contents.PinKey(options.userPin));
    // Comes last because Initialise has already formatted the files. The credentials set above
    // stay.
    if (!options.formatted) contents.files = BlankFiles();
    return contents;
}

std::optional<Contents> Contents::Load(ByteView saved) {
    Contents contents = Fresh({});
    Reader reader(saved);
    if (saved.size() != contents.Save().size() || !Equal(reader.Take(kSavedMagic.size()), TextBytes(kSavedMagic))) {
        return std::nullopt;
    }
    ForEachField(contents,
                 [&](std::span<uint8_t> field) { std::ranges::copy(reader.Take(field.size()), field.begin()); });
    return contents;
}

Bytes Contents::Save() const {
    Bytes saved = TextBytes(kSavedMagic);
    ForEachField(*this, [&](ByteView field) { saved.insert(saved.end(), field.begin(), field.end()); });
    return saved;
}

void Contents::Initialise() {
    files = BlankFiles();
    Format(files[kMainFile]);
    signModes = {};
    for (const Pin pin : {Pin::User, Pin::Administrator}) Of(pin) = {InitialKey(pin)};
}

void Contents::SetUserKey(Bytes key) {
    // The key is compared before the next line moves it away.
    MarkInitialPin(files[kMainFile], key == InitialKey(Pin::User));
    Of(Pin::User) = {std::move(key)};
}

Bytes& Contents::File(uint16_t id) {
    // Uses find because operator[] would create a file for an unknown id.
    const auto file = files.find(id);
    Require(file != files.end(), Sw::NoSuchFile);
    return file->second;
}

Bytes Contents::ChipSerial() const {
    return Join({BigEndian(kChipSerialPrefix, 4), BigEndian(serial, 4)});
}

std::string Contents::TokenSerial() const {
    constexpr size_t kDigits = 10;
    const std::string number = std::to_string(serial);
    // A 32-bit serial has at most 10 digits, so the subtraction cannot go below zero. Serial 42
    // gives TQ0000000042.
    return "TQ" + std::string(kDigits - number.size(), '0') + number;
}

Bytes Contents::PinKey(std::string_view pin) const {
    // The first half of the 32-byte digest is the key that encrypts the second. Because the chip
    // serial is hashed in, the same PIN gives different keys on different cards.
    const Bytes digest = Digest(EVP_sm3(), Join({TextBytes(pin), ChipSerial()}));
    const ByteView halves = digest;
    return Ecb(Cipher::Sm4, Direction::Encrypt, halves.first(kSecretSize), halves.last(kSecretSize));
}

Bytes Contents::InitialKey(Pin pin) const {
    if (pin == Pin::User) return PinKey(KV_INITIAL_USER_PIN);
    if (pin == Pin::Administrator) return PinKey(KV_INITIAL_SO_PIN);
    Bytes key = TextBytes(KV_INITIAL_AUTH_KEY);
    key.resize(kSecretSize);
    return key;
}

}  // namespace sim::chip
