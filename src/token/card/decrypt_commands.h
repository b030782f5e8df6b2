// Decrypting with a private key of the card.
#pragma once

#include "common/types.h"

// The plaintext keeps its padding.
u32 CosRsaDecrypt(u32 slot, u16 privFid, ByteSpan in, u8* out, u32* outLen);

// One SM2 ciphertext that arrives in several parts. It starts as zeros, and is so again after the last or a failure.
struct CosSm2DecryptState {
    u32 started;
    std::array<u8, 32> heldBack;  // the card's last step cannot be shorter
};

// A NULL `out` asks for the length. Neither that nor a short buffer sends anything or changes the state.
u32 CosSm2Decrypt(u32 slot, u16 privFid, bool final, CosSm2DecryptState* state, ByteSpan in, u8* out, u32* outLen);
