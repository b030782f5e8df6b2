// The device under the token: its random numbers, its protection key, and commands of the caller's own.
#include "common/output.h"
#include "common/secret.h"
#include "slot/call.h"
#include "token/card/apdu.h"

namespace {

constexpr u32 kMaxAtrLen = 1024;
// Class, instruction and the two parameters.
constexpr u32 kMinCommandLen = 4;

}  // namespace

u32 KV_API SlotGenRand(SlotId slot, u8* out, u32 len) {
    TokenLease token;
    KV_TRY(AcquireInSession(token, slot));
    if (!Given(out, len)) return SLOT_E_INVALID_PARAM;
    return token->driver.GenRand(slot, out, len);
}

u32 KV_API SlotGetProtectKeyInfo(SlotId slot, SlotProtectKeyInfo* info) {
    TokenLease token;
    KV_TRY(token.Acquire(slot));
    if (!info) return SLOT_E_INVALID_PARAM;
    return token->driver.GetProtectKeyInfo(slot, info);
}

u32 KV_API SlotUpdateProtectKey(SlotId slot, const SlotProtectKeyRequest* request) {
    TokenLease token;
    KV_TRY(token.Acquire(slot));
    if (!request) return SLOT_E_INVALID_PARAM;
    return token->driver.UpdateProtectKey(slot, request);
}

u32 KV_API SlotSendApdu(SlotId slot, const u8* cmd, u32 cmdLen, u8* resp, u32* respLen) {
    return SlotSendApduPlus(slot, cmd, cmdLen, resp, respLen, 0);
}

u32 KV_API SlotSendApduPlus(SlotId slot, const u8* cmd, u32 cmdLen, u8* resp, u32* respLen, u32 secure) {
    TokenLease token;
    KV_TRY(AcquireInSession(token, slot));
    // A longer command would not be read to its end: the key takes none.
    if (!cmd || cmdLen < kMinCommandLen || cmdLen > kMaxCommandLen || (resp && !respLen)) return SLOT_E_INVALID_PARAM;
    SecretBytes answer(kDevMaxAnswer);
    u32 len = Size32(answer);
    KV_TRY(token->driver.SendApdu(slot, secure, cmd, cmdLen, answer.data(), &len));
    return respLen ? KvGetBytesOut(answer.data(), len, resp, respLen) : 0;
}

u32 KV_API SlotReset(SlotId slot, u8* atr, u32* len) {
    TokenLease token;
    KV_TRY(AcquireInSession(token, slot));
    if (atr && !len) return SLOT_E_INVALID_PARAM;
    std::array<u8, kMaxAtrLen> answer{};
    u32 answerLen = Size32(answer);
    KV_TRY(token->driver.Reset(slot, answer.data(), &answerLen));
    return len ? KvGetBytesOut(answer.data(), answerLen, atr, len) : 0;
}

u32 KV_API SlotSelectFile(SlotId slot, u32 fileId) {
    TokenLease token;
    KV_TRY(token.Acquire(slot));
    return token->driver.SelectFile(slot, fileId);
}
