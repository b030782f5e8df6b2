// Block ciphers over whole blocks.
#pragma once

#include "sim/card/bytes.h"

namespace sim::chip {

// The values are the codes of the cipher and agreement commands.
enum class Cipher : uint8_t { TwoKeyDes, Des, ThreeKeyDes, Ssf33, Sm1, Aes128, Aes192, Aes256, Sm4 };
enum class Direction { Decrypt, Encrypt };

// These refuse a code that is unknown, and the two unpublished ciphers.
size_t KeySize(Cipher cipher);
size_t BlockSize(Cipher cipher);

Bytes Ecb(Cipher cipher, Direction direction, ByteView key, ByteView data);
Bytes Cbc(Cipher cipher, Direction direction, ByteView key, ByteView iv, ByteView data);

// The first four bytes of ISO/IEC 9797-1 MAC algorithm 3 with padding method 2, under a two-key 3DES key.
Bytes RetailMac(ByteView key, ByteView iv, ByteView data);
constexpr size_t kMacSize = 4;

}  // namespace sim::chip
