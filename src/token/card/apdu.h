// Building a command, sending it, and receiving its answer. Both are wiped afterwards, since either may hold a secret.
//
// Wherever a function of the token core takes an output and a `u32*` length, the length is the room on entry and the
// number of bytes on return. An answer that is longer is COS_E_BUFFER_TOO_SMALL, with its length, and one that is too
// short for its layout is COS_E_BAD_ANSWER.
#pragma once

#include <algorithm>

#include "common/secret.h"
#include "common/types.h"

inline constexpr u8 kClaIso = 0x00;
inline constexpr u8 kClaKey = 0x80;

// The most data in one command that the secure channel can still wrap.
inline constexpr u32 kMaxCommandData = 4064;
// The longest command that the key takes: class, instruction and parameters, an extended Lc, that data, an extended Le.
inline constexpr u32 kMaxCommandLen = 4 + 3 + kMaxCommandData + 2;

enum class Ins : u8 {
    ChangeDevicePin = 0x12,
    ChangePin = 0x24,
    UnblockPin = 0x2C,
    Parameter = 0x33,
    Sm2Decrypt = 0x34,
    Screen = 0x36,
    KeyInfo = 0x37,
    Sign = 0x38,
    ReleaseKeyArea = 0x39,
    GenerateKeyPair = 0x46,
    CertifyKey = 0x47,
    VerifyPin = 0x82,
    AgreeGenData = 0x83,
    GetChallenge = 0x84,
    AgreeGenDataAndKey = 0x85,
    AgreeGenKey = 0x87,
    RsaDecrypt = 0x8A,
    Select = 0xA4,
    ReadBinary = 0xB0,
    Symmetric = 0xCC,
    UpdateBinary = 0xD6,
    ImportKey = 0xFA,
    DeviceSignature = 0xFB,
};

// The tags of the fields inside a command's data.
enum : u8 { kTagC0 = 0xC0, kTagC1, kTagC2, kTagC3, kTagC4 };

enum class Route {
    Plain,
    Secure,  // through the Transmit hook
};

using CardAnswer = SecretBytes;

// A value too large for its field is never cut: it makes the command SLOT_E_INVALID_PARAM, and nothing is sent.
class Apdu {
public:
    explicit Apdu(Ins ins, u32 p1 = 0, u32 p2 = 0, u8 cla = kClaKey);
    // For a file id or an offset in P1 and P2.
    static Apdu WithWord(Ins ins, u16 word) { return Apdu(ins, word >> 8U, word & 0xFFU); }

    // These add to the data.
    Apdu& Put(ByteSpan bytes);
    Apdu& U8(u64 value);
    Apdu& U16(u64 value);
    Apdu& U32(u32 value);
    Apdu& Tlv(u8 tag, ByteSpan value) { return U8(tag).U8(value.size()).Put(value); }
    Apdu& LongTlv(u8 tag, ByteSpan value) { return U8(tag).U16(value.size()).Put(value); }

    // The three-byte length, which is otherwise used from 256 on.
    Apdu& Extended();
    // For a command without data: the length to ask for.
    Apdu& Expect(u32 length);

    u32 Encode(SecretBytes* command) const;
    u32 Encode(u8* out, u32* outLen) const;

    // Whatever data the answer has is dropped.
    [[nodiscard]] u32 Send(u32 slot, Route route) const;
    [[nodiscard]] u32 Send(u32 slot, Route route, CardAnswer* answer) const;
    [[nodiscard]] u32 Send(u32 slot, Route route, u8* out, u32* outLen) const;
    // The answer must fill `out` exactly.
    [[nodiscard]] u32 SendExact(u32 slot, Route route, MutableByteSpan out) const;

private:
    std::array<u8, 4> header_;
    SecretBytes data_;
    u32 expected_ = 0;
    bool extended_ = false;
    bool ok_;
};

// A command that is already encoded.
u32 CosExchange(u32 slot, Route route, ByteSpan command, CardAnswer* answer);

// Hands an answer to a caller. With a NULL `out` only its length is told, and that too may be NULL.
u32 CosCopyAnswer(ByteSpan answer, u8* out, u32* outLen);

// Any command, outside the secure channel.
u32 CosSendPlain(u32 slot, const u8* cmd, u32 cmdLen, u8* resp, u32* respLen);

// Cuts the next piece, of at most `size` bytes, off the front of `rest`.
template <class Byte>
std::span<Byte> TakePiece(std::span<Byte>& rest, size_t size) {
    const std::span<Byte> piece = rest.first(std::min(size, rest.size()));
    rest = rest.subspan(piece.size());
    return piece;
}
