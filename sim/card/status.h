// The card's status words. A command that cannot go on throws a Refusal, whose status becomes the answer.
#pragma once

#include <cstdint>

namespace sim::chip {

enum class Sw : uint16_t {
    Ok = 0x9000,
    MoreData = 0x6100,  // plus the number of bytes to fetch
    WrongPin = 0x63C0,  // plus the tries left
    WrongLength = 0x6700,
    NotVerified = 0x6982,
    OutOfOrder = 0x6985,
    SecureChannelNeeded = 0x6987,
    BadSecureMessage = 0x6988,
    WrongData = 0x6A80,
    NotSupported = 0x6A81,
    NoSuchFile = 0x6A82,
    NoSuchPin = 0x6A83,
    WrongParameters = 0x6A86,
    NoKey = 0x6A88,
    ResultPending = 0x6AA6,
    OutsideFile = 0x6B00,
    UnknownInstruction = 0x6D00,
    UnknownClass = 0x6E00,
    BadHashState = 0x6FEB,
    Refused = 0x6FF8,
    TimedOut = 0x6FF9,
    Aborted = 0x6FFA,
    UnknownSession = 0x6FFB,

    AskChange = 0x9082,
    AskRelease = 0x9083,
    AskInitialise = 0x9085,
    AskSignTimeout = 0x9087,
    AskSign = 0x908A,
    AskGenerate = 0x908B,
    AskUnblock = 0x908D,
    AskDeviceSetting = 0x908E,
    AskVerify = 0x9090,  // plus the tries left
    StillWaiting = 0x90F0,
};

constexpr Sw operator+(Sw status, unsigned count) {
    return static_cast<Sw>(static_cast<unsigned>(status) + count);
}

struct Refusal {
    Sw status;
};

inline void Require(bool condition, Sw otherwise = Sw::WrongData) {
    if (!condition) throw Refusal{otherwise};
}

}  // namespace sim::chip
