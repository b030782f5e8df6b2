// ECB or CBC over a message that arrives in pieces, with or without PKCS #5 padding. A context serves one message.
// Outputs follow common/output.h; a size query or a refused call leaves the context as it was. `out` may be `in`.
#pragma once

#include <kvtoken/keys.h>

#include "common/guard.h"
#include "common/types.h"

inline constexpr u32 kCipherModeEcb = 0;
inline constexpr u32 kCipherModeCbc = 1;

struct KvCipherContext;

// `blockLen` and `keyLen` must be those of the id; `tag` is only stored. RC4 is KV_E_NOT_SUPPORTED.
u32 KvCipherCtxCreate(u32 tag, KvCipherAlgId algId, u32 blockLen, const u8* key, u32 keyLen, const u8* iv, u32 ivLen,
                      u32 mode, bool padding, KvCipherContext** out);
void KvCipherCtxFree(KvCipherContext* ctx);
using KvCipherCtxPtr = Owned<KvCipherContext, KvCipherCtxFree>;

// An empty input is KV_E_INVALID_PARAM. A padded decryption holds its last block back for the final step.
u32 KvCipherCtxUpdate(KvCipherContext* ctx, bool encrypt, u8* out, u32* outLen, const u8* in, u32 inLen);
// With padding `out` must hold a block, also when decrypting. Data left over is KV_E_BAD_LENGTH; a padding that is not
// p bytes of value p, 1 <= p <= the block length, is KV_E_BAD_DATA, as KvUnpadBlock has it.
u32 KvCipherCtxFinal(KvCipherContext* ctx, bool encrypt, u8* out, u32* outLen);

// The most that `inLen` more bytes give when encrypting, with the final step when `final` is set.
u32 KvCipherCtxUpdateLength(const KvCipherContext* ctx, u32* outLen, u32 inLen, bool final);
// The same when decrypting.
u32 KvCipherCtxFinalLength(const KvCipherContext* ctx, u32* outLen, u32 inLen, bool final);
