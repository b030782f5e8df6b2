// The encryption of secure messages, in the command channel and in the HID transport's own session.
#pragma once

#include "common/byte_cursor.h"
#include "common/crypto/cipher.h"
#include "common/secret.h"

// What a key hands out in a negotiation. The id travels in clear in every secure command.
struct SessionSecret {
    std::array<u8, 4> id;
    std::array<u8, 16> key;
};
static_assert(sizeof(SessionSecret) == 20);

// Always in ECB mode.
struct SessionCipher {
    KvCipherAlgId algId;
    size_t blockSize;

    // Whole blocks get no padding.
    [[nodiscard]] constexpr size_t PadCount(size_t size) const { return (blockSize - size % blockSize) % blockSize; }
};

inline constexpr SessionCipher kSessionDes = {KV_CIPHER_3DES_2KEY, kDesBlockSize};
inline constexpr SessionCipher kSessionSm4 = {KV_CIPHER_SM4, kSm4BlockSize};

// Appends the pad count, the session id and the encrypted command. DEV_E_INVALID_PARAM when there is no room.
u32 DevSmSealCommand(const SessionCipher& cipher, const SessionSecret& secret, ByteSpan command, ByteWriter& out);

// In place; DEV_E_SM_BAD_LENGTH unless `data` is whole blocks.
u32 DevSmDecrypt(const SessionCipher& cipher, const SessionSecret& secret, MutableByteSpan data);
