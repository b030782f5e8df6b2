// Encryption and decryption with a session key: RC4 on the computer, the block ciphers on the token.
#pragma once

#include "csp/records.h"

struct CipherStep {
    bool encrypt;
    bool final;
};

// What the step gives for this much input, with the padding that a decryption will remove.
u64 CspSymOutputLength(const CspKeyRecord& key, CipherStep step, u32 inputLen);

// Advances `stream`, a copy of the key's, which the caller keeps once it has delivered the output.
u32 CspSymCrypt(const CspKeyRecord& key, CspCipherStream& stream, CipherStep step, ByteSpan in, SecretBytes& out);
