// What stands behind the provider's three kinds of handle. The handle is the first word of each record.
#pragma once

#include <climits>
#include <memory>
#include <string_view>

#include <kvtoken/slot.h>

#include "common/crypto/cipher.h"
#include "common/crypto/rc4.h"
#include "common/secret.h"
#include "common/types.h"

// An HCRYPTPROV, an HCRYPTKEY or an HCRYPTHASH.
using CspHandle = unsigned long;

struct CspContainerCursor {
    std::array<SlotId, SLOT_MAX_SLOTS> slots;
    u32 slotCount;
    u32 slotIndex;
    u32 containerIndex;
};

// Tells one attach of a key from the next, in this process: a key that is pulled and put back, or another key in the
// same port, gets another.
using CspAttachNonce = std::array<u8, SLOT_ATTACH_NONCE_LEN>;

// The key that a context was acquired on.
struct CspKeyIdentity {
    std::array<char, sizeof(TokenInfo::serial)> serial;
    u32 serialLen;
    CspAttachNonce attachNonce;  // of the attach under which the context last found its container

    [[nodiscard]] std::string_view Serial() const { return {serial.data(), serialLen}; }
};

struct CspContextRecord {
    u32 handle;
    SlotId slot;  // 0 for a verify context without a key
    CspKeyIdentity key;
    bool keyReplaced;  // another key has been seen in the slot: the context answers nothing more
    char containerName[SLOT_MAX_CNT_NAME_LEN + 1];  // empty for none
    bool silent;
    u32 provType;
    SlotCntHandle container;  // 0 for none
    CspContainerCursor containerCursor;
    u32 algRow;
    u32 algExRow;
    char providerName[64];
    bool sm2Mode;
    SlotAppHandle application;
};

// How far a message has come that arrives in several calls. All zeros between messages.
struct CspCipherStream {
    bool operationStarted;
    bool cbc;
    u32 ivLen;  // in bytes
    std::array<u8, kMaxCipherBlockSize> chain;
    std::array<u8, kMaxCipherBlockSize> carry;  // the input that did not fill a block
    u32 carryLen;
    KvRc4State rc4State;
};

inline constexpr u32 kMaxSessionKeyLen = 256;

// A session key, or a key pair, of which it holds no more than the public key.
struct CspKeyRecord {
    u32 handle;
    u32 algId;
    u32 keySpec;  // 0 for a session key
    const CspContextRecord* owner;
    u32 blockLen;  // this and the other lengths in bits
    u32 ivLen;
    u32 padding;
    u32 mode;
    u32 modeBits;
    u32 permissions;
    u32 keyBits;
    u32 effectiveKeyLen;
    std::array<u8, kMaxSessionKeyLen> keyBytes;
    std::array<u8, kMaxCipherBlockSize> iv;
    KvKeyRecord publicKey;  // of type 0 until it is needed
    bool foreign;           // an imported public key, which is not the container's
    CspCipherStream stream;
    bool messageOpen;  // a message in several parts has begun with this handle, and is not finished

    [[nodiscard]] bool IsPair() const { return keySpec != 0; }
    // Of a session key.
    [[nodiscard]] ByteSpan Value() const { return ByteSpan(keyBytes).first(keyBits / CHAR_BIT); }
};

// What callers under the vendor's name attach to a hash. A key of type 0 is not set.
struct CspHashExtra {
    SecretArray<16> value;
    KvKeyRecord callerKey;
    KvKeyRecord handleKey;
    SecretBytes lastData;
};

struct CspHashRecord {
    u32 handle;
    u32 algId;
    SlotHashHandle slotHash;  // in the Slot library's list of that attach of the key
    CspAttachNonce attachNonce;
    u32 hashLen;
    bool finished;
    const CspContextRecord* owner;
    std::unique_ptr<CspHashExtra> extra;
};
