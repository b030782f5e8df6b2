// The commands that read and set a key's parameters. None is cached: see capabilities.h for those that are.
#pragma once

#include <kvtoken/token_info.h>

#include "common/types.h"
#include "token/card/apdu.h"

enum class CosTag : u8 {
    InitToken = 0x88,
    Sizes = 0xB3,
    ChipInfo = 0xB6,
    PinInfo = 0xB9,
    Capabilities = 0xBB,
    Version = 0xBD,
    Serial = 0xD1,
    UpdateProtectKey = 0xD2,
    SetSignTimeout = 0xD4,
    GetSignTimeout = 0xD5,
    ProtectKeyInfo = 0xD6,
    Features = 0xD7,
    SetDeviceSetting = 0xE0,
    GetDeviceSetting = 0xE1,
};

// The parameter command with one field. To read a parameter, the value is zeros of the length expected.
Apdu ParameterApdu(CosTag tag, ByteSpan value);
// Sends one, and gives what follows the answer's tag and length, which is at least `minLen` bytes.
u32 CosQueryParameter(u32 slot, Route route, CosTag tag, ByteSpan request, u32 minLen, Bytes* value);

// Resets the key.
u32 CosGetAtr(u32 slot, u8* out, u32* len);

u32 CosGetSerialTlv(u32 slot, Bytes* serial);
u32 CosReadFeatureBlob(u32 slot, MutableByteSpan blob);

// `reference` is that of the PIN commands. For a PIN that the key does not have, this succeeds and writes nothing;
// *state is only written by keys that report it.
u32 CosGetPinInfo(u32 slot, u32 reference, u32* maxTries, u32* triesLeft, u32* state);

u32 CosGetSignTimeout(u32 slot, u32* seconds);
// The key may answer Sw::ConfirmSignTimeout.
u32 CosSetSignTimeout(u32 slot, u32 seconds);

u32 CosGetProtectKeyInfo(u32 slot, SlotProtectKeyInfo* info);
u32 CosUpdateProtectKey(u32 slot, ByteSpan data);

// Erase the token. The second then runs a command that changes the initial user PIN.
u32 CosInitTokenPlain(u32 slot, u8* resp, u32* respLen);
u32 CosInitTokenChangePin(u32 slot, ByteSpan initialPin, ByteSpan newPin, u8* resp, u32* respLen);

// The key's screen.
enum class CosList : u8 { CharSets = 1, Languages = 2, Current = 3 };
u32 CosGetList(u32 slot, CosList list, CardAnswer* values);
u32 CosSetListValue(u32 slot, CosList list, u32 value);
