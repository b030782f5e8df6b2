// The card's commands. Each returns the data of its answer, or a question for the user, or throws a Refusal.
#pragma once

#include "sim/card/state.h"
#include "sim/card/wire.h"

namespace sim::chip {

// What a command has left to do once the user approves. It must not refer to the command's bytes.
using Action = std::function<Bytes()>;

struct Question {
    Sw status;
    std::string text;
    Action action;
};

using Reply = std::variant<Bytes, Question>;

// Asks, or else acts at once.
inline Reply AskIf(bool ask, Sw status, std::string text, Action action) {
    if (!ask) return action();
    return Question{status, std::move(text), std::move(action)};
}

Reply Execute(State& state, const Apdu& apdu);

// parameters.cpp
Reply Parameter(State& state, const Apdu& apdu);
Reply ScreenSetting(State& state, const Apdu& apdu);

// files.cpp
Reply Select(State& state, const Apdu& apdu);
Reply ReadBinary(State& state, const Apdu& apdu);
Reply UpdateBinary(State& state, const Apdu& apdu);
Reply Release(State& state, const Apdu& apdu);

// pins.cpp
Reply GetChallenge(State& state, const Apdu& apdu);
Reply VerifyPin(State& state, const Apdu& apdu);
Reply ChangePin(State& state, const Apdu& apdu);
Reply UnblockPin(State& state, const Apdu& apdu);
Reply AuthenticateDevice(State& state, const Apdu& apdu);
Reply ChangeDeviceKey(State& state, const Apdu& apdu);
// These two take the value of their parameter.
Bytes PinInformation(State& state, ByteView request);
Reply Initialise(State& state, ByteView request);

// keys.cpp
Reply GenerateKeyPair(State& state, const Apdu& apdu);
Reply KeyInformation(State& state, const Apdu& apdu);

// import.cpp
Reply ImportKeyPair(State& state, const Apdu& apdu);

// signing.cpp
Reply Sign(State& state, const Apdu& apdu);
Reply DeviceSignature(State& state, const Apdu& apdu);
Reply AttestPublicKey(State& state, const Apdu& apdu);

// decryption.cpp
Reply RsaDecrypt(State& state, const Apdu& apdu);
Reply Sm2Decrypt(State& state, const Apdu& apdu);

// symmetric.cpp
Reply CipherOrHash(State& state, const Apdu& apdu);

// agreement.cpp
constexpr uint8_t kAgreedKeyId = 0xFF;
Reply SponsorAgreement(State& state, const Apdu& apdu);
Reply RespondToAgreement(State& state, const Apdu& apdu);
Reply CompleteAgreement(State& state, const Apdu& apdu);

}  // namespace sim::chip
