// Credentials. A PIN never travels: the host proves that it knows one with a cryptogram over the card's challenge.
#include <utility>

#include "sim/card/commands/commands.h"

namespace sim::chip {
namespace {

constexpr size_t kDesBlock = 8;
constexpr size_t kLongChallenge = 16;

// Emptying the stored challenge as it is taken makes it good for one attempt, right or wrong. An
// empty one means that none is outstanding.
Bytes TakeChallenge(State& state) {
    Require(!state.memory.challenge.empty(), Sw::OutOfOrder);
    return std::exchange(state.memory.challenge, {});
}

// The size is checked after the taking, so a challenge of the wrong size is spent as well.
Bytes TakeChallenge(State& state, size_t size) {
    Bytes challenge = TakeChallenge(state);
    Require(challenge.size() == size, Sw::OutOfOrder);
    return challenge;
}

// Counts one try, and refuses it unless it was right.
void Judge(State& state, Pin pin, bool right) {
    uint8_t& triesLeft = state.contents.Of(pin).triesLeft;
    // With no tries left even a right proof falls through to the refusal, so proving the old key
    // does not lift a block.
    if (right && triesLeft > 0) {
        triesLeft = kPinTries;
        return;
    }
    // Without this guard a blocked counter would wrap from 0 to 255. With 3 tries left, a wrong
    // proof leaves 2, withdraws any earlier verification and throws WrongPin + 2.
    if (triesLeft > 0) --triesLeft;
    state.memory.verified.erase(pin);
    throw Refusal{Sw::WrongPin + triesLeft};
}

Bytes Admit(State& state, Pin pin, bool right) {
    Judge(state, pin, right);
    // Judge throws on failure, so this line is reached only after a right proof.
    state.memory.verified.insert(pin);
    return {};
}

Pin HoldersPin(const Apdu& apdu) {
    const auto pin = static_cast<Pin>(apdu.p2);
    Require(apdu.p1 == 0 && (pin == Pin::User || pin == Pin::Transport || pin == Pin::Administrator),
            Sw::WrongParameters);
    return pin;
}

Bytes DesCryptogram(ByteView key, ByteView challenge) {
    // The last 8 bytes and their complement (0F becomes F0) are encrypted under the credential's
    // key. The result is a key for this one challenge, which then encrypts the first 8 bytes.
    const ByteView seed = challenge.last(kDesBlock);
    Bytes inverted = Copy(seed);
    for (uint8_t& byte : inverted) byte = static_cast<uint8_t>(~byte);
    const Bytes oneTimeKey = Ecb(Cipher::TwoKeyDes, Direction::Encrypt, key, Join({seed, inverted}));
    return Ecb(Cipher::TwoKeyDes, Direction::Encrypt, oneTimeKey, challenge.first(kDesBlock));
}

// The new key that a change or an unblock carries under `key`; nothing if its MAC was not made with that key.
std::optional<Bytes> OpenNewKey(State& state, const Apdu& apdu, ByteView key, size_t challengeSize) {
    Reader reader(apdu.data);
    const ByteView encrypted = reader.Take(kSecretSize);
    const ByteView mac = reader.Take(kMacSize);
    reader.End();
    // Parsing comes first, so data that the reader refuses leaves the challenge in place. The MAC
    // covers the key in its encrypted form, and nothing is decrypted until it matches.
    const Bytes challenge = TakeChallenge(state, challengeSize);
    if (!Equal(mac, RetailMac(key, ByteView(challenge).first(kDesBlock), encrypted))) return std::nullopt;
    return Ecb(Cipher::TwoKeyDes, Direction::Decrypt, key, encrypted);
}

Bytes JudgeNewKey(State& state, const Apdu& apdu, Pin authority, size_t challengeSize) {
    const auto key = OpenNewKey(state, apdu, state.contents.Of(authority).key, challengeSize);
    // A wrong MAC costs `authority` a try just as a wrong PIN does, and a right one restores its
    // tries. Judge throws when there is no key, so the empty fallback is not handed out.
    Judge(state, authority, key.has_value());
    return key.value_or(Bytes{});
}

// The user PIN that an initialisation asks for, by a change command made as if the card were already initialised.
Bytes RequestedUserKey(State& state, Reader& request) {
    constexpr uint8_t kChangePin[] = {0x80, 0x24, 0x00, 0x01};
    const Bytes initial = state.contents.InitialKey(Pin::User);
    if (request.AtEnd()) return initial;
    const ByteView command = request.Take(request.U16());
    request.End();
    const Apdu change = Apdu::Parse(command);
    Require(Equal(command.first(sizeof kChangePin), kChangePin));
    // The proof is made with the initial key, not the present PIN, and does not pass through
    // Judge: a wrong MAC spends the challenge but no try.
    const auto key = OpenNewKey(state, change, initial, kDesBlock);
    if (!key) throw Refusal{Sw::WrongData};
    return *key;
}

// The length, the key and padding under SM4 and the old key, then the start of their CBC-MAC.
Bytes OpenDeviceKey(ByteView oldKey, ByteView data) {
    constexpr size_t kEncryptedSize = 32;
    Require(data.size() == kEncryptedSize + kMacSize, Sw::WrongLength);
    const ByteView encrypted = data.first(kEncryptedSize);
    // Encrypting the 32 bytes from a zero IV gives two blocks. The MAC is compared with the start
    // of the second, which depends on all of the input.
    const Bytes chain = Cbc(Cipher::Sm4, Direction::Encrypt, oldKey, Bytes(kSecretSize), encrypted);
    Require(Equal(data.last(kMacSize), ByteView(chain).subspan(kSecretSize, kMacSize)), Sw::BadSecureMessage);
    const Bytes plain = Ecb(Cipher::Sm4, Direction::Decrypt, oldKey, encrypted);
    Reader reader(plain);
    // For a 16-byte key the plain text is the byte 10, the key and 15 bytes of padding. The
    // padding is not examined, and the caller checks the key's length.
    return Copy(reader.Take(reader.U8()));
}

}  // namespace

Reply GetChallenge(State& state, const Apdu& apdu) {
    apdu.RequireP1P2(0);
    apdu.RequireNoData();
    // Zero is refused because an empty challenge stands for none. The length chosen here decides
    // what can follow: VerifyPin and UnblockPin want 16 bytes, ChangePin wants 8.
    Require(apdu.expected != 0, Sw::WrongLength);
    state.memory.challenge = RandomBytes(apdu.expected);
    return state.memory.challenge;
}

Reply VerifyPin(State& state, const Apdu& apdu) {
    const Pin pin = HoldersPin(apdu);
    const Credential& credential = state.contents.Of(pin);
    Require(apdu.data.size() == (pin == Pin::Transport ? 2 * kLongChallenge : kDesBlock), Sw::WrongLength);
    const Bytes challenge = TakeChallenge(state, kLongChallenge);
    if (pin == Pin::Transport) {
        const Bytes returned = Ecb(Cipher::Sm4, Direction::Decrypt, credential.key, apdu.data.first(kLongChallenge));
        return Admit(state, pin, returned == challenge);
    }
    const bool right = Equal(apdu.data, DesCryptogram(credential.key, challenge));
    // The proof is settled by now, but the try is counted when Admit runs. With no tries left the
    // question is pointless, since Admit refuses either way.
    return AskIf(state.options.confirmPinVerify && credential.triesLeft > 0, Sw::AskVerify + credential.triesLeft,
                 "Check the PIN?", [&state, pin, right] { return Admit(state, pin, right); });
}

Reply ChangePin(State& state, const Apdu& apdu) {
    const Pin pin = HoldersPin(apdu);
    // Judged before the question is put, so a wrong MAC costs a try without the holder being
    // asked.
    const Bytes key = JudgeNewKey(state, apdu, pin, kDesBlock);
    return AskIf(state.options.confirmPinChange, Sw::AskChange, "Change the PIN?", [&state, pin, key] {
        // Assigning {key} builds a new Credential, which also sets triesLeft back to kPinTries.
        state.contents.Of(pin) = {key};
        return Bytes{};
    });
}

Reply UnblockPin(State& state, const Apdu& apdu) {
    constexpr uint16_t kAdministratorForUser = 0x8381;
    apdu.RequireP1P2(kAdministratorForUser);
    // The tries at stake are the administrator's; the user's counter changes only when the new key
    // is stored.
    const Bytes key = JudgeNewKey(state, apdu, Pin::Administrator, kLongChallenge);
    return AskIf(state.options.confirmPinChange, Sw::AskUnblock, "Unblock the PIN?", [&state, key] {
        state.contents.Of(Pin::User) = {key};
        state.memory.verified.erase(Pin::User);
        return Bytes{};
    });
}

Reply AuthenticateDevice(State& state, const Apdu& apdu) {
    apdu.RequireP1P2(static_cast<uint16_t>(Pin::Device));
    Require(apdu.data.size() == kSecretSize, Sw::WrongLength);
    Bytes challenge = TakeChallenge(state);
    // The challenge may have had any length but zero: 8 bytes are followed here by 8 zeros, and 20
    // are cut to 16.
    challenge.resize(kSecretSize);
    const Bytes expected = Ecb(Cipher::Sm4, Direction::Encrypt, state.contents.Of(Pin::Device).key, challenge);
    return Admit(state, Pin::Device, Equal(apdu.data, expected));
}

Reply ChangeDeviceKey(State& state, const Apdu& apdu) {
    constexpr uint16_t kSm4Key = 0x0008;
    constexpr uint8_t kEncryptedClass = 0x84;
    apdu.RequireP1P2(kSm4Key);
    Require(state.memory.verified.contains(Pin::Device), Sw::NotVerified);
    Credential& credential = state.contents.Of(Pin::Device);
    // The wrapped form is opened with the old key, so this must happen before the credential is
    // replaced below.
    const Bytes key = apdu.cla == kEncryptedClass ? OpenDeviceKey(credential.key, apdu.data) : Copy(apdu.data);
    Require(key.size() == kSecretSize, Sw::WrongLength);
    credential = {key};
    return {};
}

Bytes PinInformation(State& state, ByteView request) {
    constexpr size_t kShortForm = 4;
    constexpr size_t kLongForm = 6;
    constexpr uint8_t kDeviceReference = 0x84;
    Require(request.size() == kShortForm || request.size() == kLongForm, Sw::WrongLength);
    const Pin pin = request[0] == kDeviceReference ? Pin::Device : static_cast<Pin>(request[0]);
    // Of() uses the value as an array index, so the byte from the host must be in range before it
    // is called.
    Require(pin >= Pin::User && pin <= Pin::Device, Sw::NoSuchPin);

    const Credential& credential = state.contents.Of(pin);
    // The high half holds the allowance and the low half what is left: 2 tries out of 5 would read
    // 52.
    const auto tries = static_cast<uint8_t>(kPinTries << 4 | credential.triesLeft);
    const uint8_t changed = credential.key != state.contents.InitialKey(pin) ? 1 : 0;
    Bytes value = {request[0], 0, 0, tries, changed};
    // The short form loses `changed`, the fifth byte; the long form gains a zero as its sixth.
    value.resize(request.size());
    return value;
}

Reply Initialise(State& state, ByteView request) {
    constexpr uint16_t kKey = 0x3E5D;
    Reader reader(request);
    Require(reader.U16() == kKey);
    // Read before the question and the erasure, so a bad request leaves the card's contents as
    // they were.
    const Bytes userKey = RequestedUserKey(state, reader);
    const Sw asking = state.options.initAsksAsErase ? Sw::AskRelease : Sw::AskInitialise;
    return AskIf(state.options.confirmInitialisation, asking, "Erase this key?", [&state, userKey] {
        state.contents.Initialise();
        state.contents.SetUserKey(userKey);
        // The host's sessions and its device authentication are not part of what is erased.
        Memory& memory = state.memory;
        std::erase_if(memory.verified, [](Pin pin) { return pin != Pin::Device; });
        // Members not named here, among them the challenge, the agreed key and unfinished
        // operations, go back to their defaults.
        memory = {.sessions = memory.sessions, .verified = memory.verified, .selectedFile = memory.selectedFile};
        return Bytes{0x88, 0x02, 0x90, 0x00};  // the parameter again, holding the status of the formatting
    });
}

}  // namespace sim::chip
