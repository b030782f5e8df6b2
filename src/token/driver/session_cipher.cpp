// Encryption, decryption and MACs with a session key. The card takes whole blocks only, so what is left over, and the
// padding, are dealt with here. Three-key triple DES runs on the computer altogether.
#include <algorithm>

#include "common/crypto/padding.h"
#include "common/output.h"
#include "token/card/symmetric_commands.h"
#include "token/driver/session_key.h"
#include "token/driver/session_record.h"
#include "token/fs/fs_context.h"

static_assert(sizeof(SlotSKeyOpParams) == 84);

namespace {

// The card's mode byte.
constexpr u8 kCardDecrypt = 1;
constexpr u8 kCardCbc = 2;
constexpr u8 kCardMac = 4;

// An operation that has been started, with the algorithm of its key.
struct RunningOperation {
    u32 slot;
    SessionOperation* state;
    SessionKeyAlg alg;
};

u32 FindOperation(u32 slot, u32 app, u32 owner, u32 id, RunningOperation* running) {
    SessionKeyRecord* key = nullptr;
    KV_TRY(TokFindSessionKey(slot, app, owner, id, &key));
    if (key->operation.stage == SessionStage::Idle) return SLOT_E_BAD_SKEY;
    running->slot = slot;
    running->state = &key->operation;
    return TokSKeyAlgInfo(key->alg, &running->alg);
}

u32 GetCardMode(const SlotSKeyOpParams& params, u8* mode) {
    const u8 direction = params.encrypt == 1 ? 0 : kCardDecrypt;
    switch (params.mode) {
        case SLOT_SKEY_MODE_ECB: *mode = direction; return 0;
        case SLOT_SKEY_MODE_CBC: *mode = direction | kCardCbc; return 0;
        case SLOT_SKEY_MODE_MAC: *mode = kCardMac; return 0;
        default: return SLOT_E_INVALID_PARAM;
    }
}

// Room for the largest block.
constexpr size_t kCardIvRoom = 16;

// The IV as the card takes it: none in ECB, else one block of the caller's bytes, cut or filled with zeros as the
// computer's own cipher takes them. With none given the card starts from zeros.
std::array<u8, kCardIvRoom> CardIv(const SlotSKeyOpParams& params, const SessionKeyAlg& alg, u32* ivLen) {
    std::array<u8, kCardIvRoom> iv{};
    *ivLen = 0;
    if (params.mode == SLOT_SKEY_MODE_ECB || params.ivLen == 0 || alg.blockLen > iv.size()) return iv;
    std::copy_n(params.iv, std::min(params.ivLen, alg.blockLen), iv.begin());
    *ivLen = alg.blockLen;
    return iv;
}

// The card runs one operation at a time: another that went on would get the output of the new one's key.
u32 EndOperationsOnCard(u32 slot) {
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetFsContext(slot, &fs));
    for (SessionKeyRecord& key : fs->sessionKeys) {
        if (key.operation.stage == SessionStage::Started && !key.operation.cipherCtx) {
            TokEndSessionOperation(key.operation);
        }
    }
    return 0;
}

// The card must answer with exactly `out`. After a failure its chaining value is unknown, so the operation ends.
u32 RunOnCard(const RunningOperation& running, bool final, ByteSpan blocks, MutableByteSpan out) {
    u32 produced = Size32(out);
    u32 result = CosCipherUpdate(running.slot, running.alg.cardCode, final, blocks, out.data(), &produced);
    if (result == 0 && !out.empty() && produced != out.size()) result = COS_E_BAD_ANSWER;
    if (result != 0) TokEndSessionOperation(*running.state);
    return result;
}

void SetCarry(SessionOperation& state, ByteSpan bytes) {
    std::ranges::copy(bytes, state.carry.begin());
    state.carryLen = Size32(bytes);
}

u32 UpdateOnCard(const RunningOperation& running, ByteSpan in, u8* out, u32* outLen) {
    SessionOperation& state = *running.state;
    if (!std::in_range<u32>(u64{state.carryLen} + in.size())) return SLOT_E_INVALID_PARAM;
    const u32 total = state.carryLen + Size32(in);
    u32 kept = total % running.alg.blockLen;
    // The final step needs the last block: it gives the MAC, or holds the padding.
    if (kept == 0 && (state.macMode || (state.padding && !state.encrypt))) kept = running.alg.blockLen;
    const u32 sent = total - kept;

    MutableByteSpan output;
    if (state.macMode) {
        if (outLen) *outLen = 0;
    } else {
        KV_TRY(KvClaimOutput(sent, out, outLen, SLOT_E_BUFFER_TOO_SMALL));
        if (!out) return 0;
        output = {out, sent};
    }

    SecretBytes joined(total);
    std::ranges::copy(in, std::copy_n(state.carry.begin(), state.carryLen, joined.begin()));
    if (sent != 0) KV_TRY(RunOnCard(running, false, ByteSpan(joined).first(sent), output));
    SetCarry(state, ByteSpan(joined).last(kept));
    return 0;
}

// Replaces the carry with the output of the last step.
u32 FinishOnCard(const RunningOperation& running) {
    SessionOperation& state = *running.state;
    const u32 blockLen = running.alg.blockLen;
    const bool padded = state.padding && !state.macMode;
    if (!padded && !state.macMode) return state.carryLen == 0 ? 0 : SLOT_E_INVALID_PARAM;

    SecretArray<kMaxCipherBlockSize> last(state.carry);
    if (padded && state.encrypt) {
        KV_TRY(KvPadBlock(last.data(), state.carryLen, KV_PAD_PKCS5, blockLen, last.data(), nullptr));
    } else if (state.carryLen != blockLen) {
        return SLOT_E_INVALID_PARAM;
    }
    const MutableByteSpan output = MutableByteSpan(state.carry).first(blockLen);
    KV_TRY(RunOnCard(running, true, ByteSpan(last).first(blockLen), output));
    state.carryLen = blockLen;
    if (!padded || state.encrypt) return 0;

    const u32 result = KvUnpadBlock(output.data(), blockLen, KV_PAD_PKCS5, blockLen, output.data(), &state.carryLen);
    if (result != 0) TokEndSessionOperation(state);
    return result;
}

u32 FinishOnComputer(SessionOperation& state) {
    u32 length = Size32(state.carry);
    const u32 result = KvCipherCtxFinal(state.cipherCtx, state.encrypt, state.carry.data(), &length);
    // A bad padding ends the operation, as it does on the card.
    if (result == KV_E_BAD_DATA) TokEndSessionOperation(state);
    KV_TRY(result);
    state.carryLen = length;
    return 0;
}

}  // namespace

u32 KV_API DrvSKeyOperationInit(u32 slot, u32 app, u32 owner, u32 id, const SlotSKeyOpParams* params) {
    SessionKeyRecord* key = nullptr;
    KV_TRY(TokFindSessionKey(slot, app, owner, id, &key));
    if (key->alg != params->algorithm) return SLOT_E_BAD_SKEY;
    SessionOperation& state = key->operation;
    TokEndSessionOperation(state);

    SessionKeyAlg alg{};
    KV_TRY(TokSKeyAlgInfo(key->alg, &alg));
    u8 cardMode = 0;
    KV_TRY(GetCardMode(*params, &cardMode));
    if (params->ivLen > sizeof(params->iv)) return SLOT_E_INVALID_PARAM;
    state.macMode = params->mode == SLOT_SKEY_MODE_MAC;
    state.encrypt = params->encrypt == 1;
    state.padding = params->pad == 1;

    static_assert(SLOT_SKEY_MODE_ECB == kCipherModeEcb && SLOT_SKEY_MODE_CBC == kCipherModeCbc);
    if (key->alg == KV_CIPHER_3DES_3KEY && key->keyLen != 0) {
        KV_TRY(KvCipherCtxCreate(id, alg.id, alg.blockLen, key->key.data(), key->keyLen, params->iv, params->ivLen,
                                 params->mode, state.padding, &state.cipherCtx));
    } else {
        KV_TRY(EndOperationsOnCard(slot));
        u32 ivLen = 0;
        const std::array<u8, kCardIvRoom> iv = CardIv(*params, alg, &ivLen);
        KV_TRY(CosCipherInit(slot, alg.cardCode, cardMode, ByteSpan(key->key).first(key->keyLen), key->keyId,
                             ByteSpan(iv).first(ivLen)));
    }
    state.stage = SessionStage::Started;
    return 0;
}

u32 KV_API DrvSKeyOperationUpdate(u32 slot, u32 app, u32 owner, u32 id, const u8* in, u32 inLen, u8* out, u32* outLen) {
    RunningOperation running{};
    KV_TRY(FindOperation(slot, app, owner, id, &running));
    const SessionOperation& state = *running.state;
    if (state.stage != SessionStage::Started) return SLOT_E_BAD_SKEY;
    if (!outLen && !state.macMode) return SLOT_E_INVALID_PARAM;
    if (!in || inLen == 0) {
        if (outLen) *outLen = 0;
        return 0;
    }
    if (!state.cipherCtx) return UpdateOnCard(running, {in, inLen}, out, outLen);
    const u32 result = KvCipherCtxUpdate(state.cipherCtx, state.encrypt, out, outLen, in, inLen);
    return result == KV_E_BUFFER_TOO_SMALL ? SLOT_E_BUFFER_TOO_SMALL : result;
}

u32 KV_API DrvSKeyOperationFinal(u32 slot, u32 app, u32 owner, u32 id, u8* out, u32* outLen) {
    RunningOperation running{};
    KV_TRY(FindOperation(slot, app, owner, id, &running));
    if (!outLen) return SLOT_E_INVALID_PARAM;
    if (!out) {
        *outLen = running.alg.blockLen;
        return 0;
    }

    SessionOperation& state = *running.state;
    if (state.stage == SessionStage::Started) {
        KV_TRY(state.cipherCtx ? FinishOnComputer(state) : FinishOnCard(running));
        state.stage = SessionStage::Finished;
    }
    KV_TRY(KvGetBytesOut(ByteSpan(state.carry).first(state.carryLen), out, outLen));
    TokEndSessionOperation(state);
    return 0;
}
