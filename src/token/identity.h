// Who a key is: what opening its token reports.
#pragma once

#include "common/types.h"

struct TokenIdentity {
    u16 cosVersion;
    u8 chipSerial[32];
    u32 chipSerialLen;
    u8 mediaId[64];  // the token's serial
    u32 mediaIdLen;
    u32 sm2AltOrder;  // 1: SM2 ciphertexts may need the other order of their components
};

// The head of the shared image.
struct TokenIdBlock {
    u32 imageSize;
    u32 tokenClass;
    u32 flags;
    u32 slotId;
};
static_assert(sizeof(TokenIdBlock) == 16);
