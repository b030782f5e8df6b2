// Reads and writes single DER elements. A tag is its one or two bytes as a number: 0x30, 0x9F21.
#pragma once

#include "common/types.h"

inline constexpr u16 kDerInteger = 0x02;
inline constexpr u16 kDerBitString = 0x03;
inline constexpr u16 kDerOid = 0x06;
inline constexpr u16 kDerUtcTime = 0x17;
inline constexpr u16 kDerGeneralizedTime = 0x18;
inline constexpr u16 kDerSequence = 0x30;

// The most that KvDerEncodeTlv adds to a value: two tag bytes, three length bytes and a leading zero.
inline constexpr u32 kDerMaxOverhead = 6;

struct KvDerHeader {
    u16 tag;
    bool constructed;
    u32 headerLength;
    u32 valueLength;
};

// KV_E_BAD_DATA unless header and value both lie within `derLen`. An indefinite length is read as 0.
u32 KvDerReadTlvHeader(const u8* der, u32 derLen, KvDerHeader* header);
// The same; each output is optional.
u32 KvDerReadHeader(const u8* der, u32 derLen, u16* tag, u32* valueLen, u32* headerLen);

// An element, seen in the bytes from which it was read.
struct KvDerElement : KvDerHeader {
    ByteSpan encoded;  // header and value
    ByteSpan value;
};

// Reads the element at the start of `der`, and moves `der` past it.
u32 KvDerReadTlv(ByteSpan& der, KvDerElement& element);

// The length of the whole element at the start of `der`, as its header says; 0 unless header and value both lie within
// `derLen`. `lengthFieldBytes` is optional.
u32 KvDerGetTlvLength(const u8* der, u32 derLen, u32* lengthFieldBytes);

// Returns the size of the length field, 1 to 5; `out` may be NULL.
u32 KvDerEncodeLength(u32 length, u8* out);

// Writes one element of at most 65535 value bytes and returns its length, or 0 for failure; `out` may overlap `value`.
// An INTEGER is given unsigned and is made minimal, a BIT STRING is given as whole bytes, and an OID as dotted text
// that ends in a NUL. An empty value is given as NULL.
u32 KvDerEncodeTlv(u32 tag, const u8* value, u32 valueLen, u8* out);

// SEQUENCE { INTEGER, INTEGER }, the shape of RSA public keys and of ECDSA signatures.
struct KvDerIntegerPair {
    ByteSpan first;  // each without its leading zero byte, if it has one
    ByteSpan second;
    bool exact;  // nothing follows, inside the sequence or after it
};

u32 KvDerReadIntegerPair(ByteSpan der, KvDerIntegerPair& pair);

// The bytes of a BIT STRING's value, with the unused bits cleared. The output follows common/output.h.
u32 KvBitStringBytes(const u8* content, u32 len, u32* outLen, u8* out);
