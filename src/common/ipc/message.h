// The key of a UI message, and the hello record by which the server knows that it comes from this library.
//
// Both rest on words that are fixed when the library and the server are built. They keep PINs out of the shared memory
// in the clear and stray records out of the server; they do not stop someone who has taken those files apart.
#pragma once

#include "common/types.h"

inline constexpr u32 kIpcNonceSize = 16;
inline constexpr u32 kIpcKeySize = 24;

// Draws from the real generator, despite its name.
[[nodiscard]] bool KvRandomFillWeak(u8* buf, int len);

// A three-key triple-DES key from the first 16 bytes of the nonce. *keyLen is the capacity on entry.
[[nodiscard]] bool KvIpcMakeMessageKey(const u8* nonce, u32 nonceLen, u8* key, u32* keyLen);

// A KvIpcHelloRecord over at least 16 bytes of data. A NULL `out` asks for the size.
[[nodiscard]] bool KvIpcMakeHelloRecord(const u8* data, u32 dataLen, u8* out, u32* outLen);
// Whether `bytes` begin with a hello record that was made with this build's words.
[[nodiscard]] bool KvIpcCheckHelloRecord(ByteSpan bytes);
