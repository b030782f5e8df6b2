#include "device/channel/answer_size.h"

#include <algorithm>

namespace {

struct Instruction {
    u8 cla;
    u8 ins;
};

// Commands that answer nothing but their status word.
constexpr Instruction kAnswerNothing[] = {
    {0x00, 0xA4},  // SELECT
    {0x80, 0xD6},  // UPDATE BINARY
    {0x80, 0x82},  // verify a PIN
    {0x00, 0x82},  // verify the device PIN
    {0x80, 0x24},  // change a PIN
    {0x80, 0x2C},  // unblock a PIN
    {0x80, 0x39},  // release key files and key-area items
    {0x80, 0xFA},  // import a key pair
};

constexpr Instruction kReadBinary = {0x80, 0xB0};
constexpr Instruction kGetChallenge = {0x00, 0x84};

constexpr size_t kHeaderSize = 4;
constexpr size_t kShortLeSize = kHeaderSize + 1;
constexpr size_t kExtendedLeSize = kHeaderSize + 3;

bool Is(ByteSpan command, Instruction instruction) {
    return command.size() >= kHeaderSize && command[0] == instruction.cla && command[1] == instruction.ins;
}

// Le of a command that has nothing but a header and Le; 0 in the short form, which would mean 256, is left alone.
std::optional<size_t> ExpectedLength(ByteSpan command) {
    ByteReader reader(command.subspan(kHeaderSize));
    if (command.size() == kShortLeSize && command.back() != 0) return reader.U8();
    if (command.size() == kExtendedLeSize && reader.U8() == 0) return reader.U16Be();
    return std::nullopt;
}

}  // namespace

std::optional<size_t> DevSmFixedAnswerSize(ByteSpan command) {
    if (std::ranges::any_of(kAnswerNothing, [&](Instruction nothing) { return Is(command, nothing); })) return 0;
    if (Is(command, kReadBinary) || Is(command, kGetChallenge)) return ExpectedLength(command);
    return std::nullopt;
}
