#include "token/driver/card_hash.h"

#include "token/card/symmetric_commands.h"
#include "token/fs/fs_context.h"

namespace {

constexpr u32 kMaxHashAlg = 15;
// The card's codes run on from two bases, so MD5 and SHA-1 get those of SHA-256 and SHA-384.
constexpr u32 kLastLowHashAlg = 2;
constexpr u32 kLowCodeBase = 0xC1;
constexpr u32 kHighCodeBase = 0xBF;

u32 GetHashCode(u32 slot, u32 alg, u8* code) {
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetFormattedFsContext(slot, &fs));
    if (alg > kMaxHashAlg) return SLOT_E_INVALID_PARAM;
    *code = static_cast<u8>(alg + (alg <= kLastLowHashAlg ? kLowCodeBase : kHighCodeBase));
    return 0;
}

}  // namespace

u32 KV_API DrvHashInit(u32 slot, u32 alg, const u8* state, u32 stateLen) {
    u8 code = 0;
    KV_TRY(GetHashCode(slot, alg, &code));
    return CosHashInit(slot, code, {state, stateLen});
}

u32 KV_API DrvHashUpdate(u32 slot, u32 alg, const u8* data, u32 len, u8* out, u32* outLen) {
    u8 code = 0;
    KV_TRY(GetHashCode(slot, alg, &code));
    return CosHashUpdate(slot, code, false, {data, len}, out, outLen);
}

u32 KV_API DrvHashFinal(u32 slot, u32 alg, const u8* data, u32 len, u8* out, u32* outLen) {
    u8 code = 0;
    KV_TRY(GetHashCode(slot, alg, &code));
    return CosHashUpdate(slot, code, true, {data, len}, out, outLen);
}
