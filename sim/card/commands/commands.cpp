#include "sim/card/commands/commands.h"

namespace sim::chip {
namespace {

enum class Channel { Any, Secure };

struct Command {
    uint8_t cla;
    uint8_t ins;
    Channel channel;
    Reply (*run)(State&, const Apdu&);
};

// Parameter and Sign decide on the channel themselves.
constexpr Command kCommands[] = {
    {0x00, 0x82, Channel::Secure, AuthenticateDevice},
    {0x00, 0x84, Channel::Any, GetChallenge},
    {0x00, 0xA4, Channel::Any, Select},
    {0x80, 0x12, Channel::Secure, ChangeDeviceKey},
    {0x80, 0x24, Channel::Secure, ChangePin},
    {0x80, 0x2C, Channel::Secure, UnblockPin},
    {0x80, 0x33, Channel::Any, Parameter},
    {0x80, 0x34, Channel::Secure, Sm2Decrypt},
    {0x80, 0x36, Channel::Any, ScreenSetting},
    {0x80, 0x37, Channel::Any, KeyInformation},
    {0x80, 0x38, Channel::Any, Sign},
    {0x80, 0x39, Channel::Secure, Release},
    {0x80, 0x46, Channel::Secure, GenerateKeyPair},
    {0x80, 0x47, Channel::Any, AttestPublicKey},
    {0x80, 0x82, Channel::Secure, VerifyPin},
    {0x80, 0x83, Channel::Any, SponsorAgreement},
    {0x80, 0x85, Channel::Any, RespondToAgreement},
    {0x80, 0x87, Channel::Any, CompleteAgreement},
    {0x80, 0x8A, Channel::Secure, RsaDecrypt},
    {0x80, 0xB0, Channel::Any, ReadBinary},
    {0x80, 0xCC, Channel::Any, CipherOrHash},
    {0x80, 0xD6, Channel::Any, UpdateBinary},
    {0x80, 0xFA, Channel::Secure, ImportKeyPair},
    {0x80, 0xFB, Channel::Any, DeviceSignature},
    {0x84, 0x12, Channel::Secure, ChangeDeviceKey},
};

}  // namespace

Reply Execute(State& state, const Apdu& apdu) {
    Sw unknown = Sw::UnknownClass;
    for (const Command& command : kCommands) {
        if (command.cla != apdu.cla) continue;
        unknown = Sw::UnknownInstruction;
        if (command.ins != apdu.ins) continue;
        if (command.channel == Channel::Secure) apdu.RequireSecure();
        return command.run(state, apdu);
    }
    throw Refusal{unknown};
}

}  // namespace sim::chip
