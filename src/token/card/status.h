// The status words that the token core acts on, and the models of key that it tells apart.
#pragma once

#include "common/types.h"
#include "device/command.h"

enum class Sw : u16 {
    WrongPin = 0x63C0,  // plus the tries left
    NotLoggedIn = 0x6982,
    WrongData = 0x6A80,
    NoSuchPin = 0x6A83,
    HashStateRefused = 0x6FEB,
    DeviceClosed = 0x6FF2,
    Refused = 0x6FF8,
    TimedOut = 0x6FF9,
    Retry = 0x6FFA,
    BadFrame = 0x9FFB,

    // The key asks its user.
    ConfirmPinChange = 0x9082,
    ConfirmErase = 0x9083,
    ConfirmInit = 0x9085,
    ConfirmSignTimeout = 0x9087,
    ConfirmSign = 0x908A,
    ConfirmKeyGeneration = 0x908B,
    ConfirmTransaction = 0x908C,
    ConfirmUnblock = 0x908D,
    ConfirmSetting = 0x908E,
    ConfirmPin = 0x9090,     // plus a count
    ConfirmNewPin = 0x90A0,  // plus a count
    EnterPin = 0x90B1,
    EnterNewPin = 0x90B2,

    // It is still asking.
    TransactionShown = 0x9088,
    TransactionResultShown = 0x9089,
    StillShowing = 0x90B3,
    StillWaiting = 0x90F0,
};

constexpr u32 CardStatus(Sw sw) {
    return CardStatus(static_cast<u16>(sw));
}

// The low nibble of a status that carries a count.
constexpr u32 StatusCount(u32 result) {
    return result & 0xF;
}

// Whether `result` is `family` with any count.
constexpr bool IsStatusWithCount(u32 result, Sw family) {
    return result - StatusCount(result) == CardStatus(family);
}

// The key asks its user for a PIN, and tells a count with it.
constexpr bool AsksWithCount(u32 result) {
    return IsStatusWithCount(result, Sw::ConfirmPin) || IsStatusWithCount(result, Sw::ConfirmNewPin);
}

inline constexpr u16 kMakerVendorId = 0x5B2F;

inline constexpr u16 kCosVersion200 = 0x0200;
inline constexpr u16 kCosVersion202 = 0x0202;
inline constexpr u16 kCosVersion205 = 0x0205;

// A bank's customer code, from its short name.
constexpr u32 CustomerCode(std::string_view name) {
    u32 code = 0;
    for (const char c : name) code = (code << 8) | static_cast<u8>(c);
    return code;
}

// The bank whose keys are managed differently in a few places.
inline constexpr u32 kCustomerVelm = CustomerCode("VELM");
