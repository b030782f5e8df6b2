#include "token/card/decrypt_commands.h"

#include "common/crypto/sm2.h"
#include "common/guard.h"
#include "common/output.h"
#include "token/card/apdu.h"
#include "token/card/capabilities.h"

namespace {

enum class Step : u8 {
    Middle = 0,  // whole units
    First = 1,   // the bytes that yield no plaintext
    Last = 2,    // at least kHeldBack bytes
    Whole = 3,
};

constexpr size_t kUnit = 64;
constexpr size_t kHeldBack = sizeof(CosSm2DecryptState::heldBack);
constexpr size_t kMaxPiecesAtOnce = 3;

// The steps of one call, and the plaintext that they yield.
class Decryption {
public:
    Decryption(u32 slot, u16 privFid, size_t pieceSize) : slot_(slot), privFid_(privFid), pieceSize_(pieceSize) {}

    [[nodiscard]] ByteSpan Plaintext() const { return plaintext_; }

    u32 Run(bool final, CosSm2DecryptState& state, ByteSpan in) {
        const size_t maxAtOnce = std::min(kMaxPiecesAtOnce * pieceSize_, kMaxCommandData - sizeof(privFid_));
        if (!state.started && final && in.size() <= maxAtOnce) return CosSm2DecryptStep(Step::Whole, in);

        Bytes pending;
        if (state.started) {
            pending.assign(state.heldBack.begin(), state.heldBack.end());
        } else {
            KV_TRY(CosSm2DecryptStep(Step::First, TakePiece(in, kSm2CipherOverhead)));
        }
        pending.insert(pending.end(), in.begin(), in.end());

        ByteSpan rest = pending;
        while (rest.size() >= kHeldBack + kUnit && (!final || rest.size() > pieceSize_)) {
            const size_t wholeUnits = (rest.size() - kHeldBack) / kUnit * kUnit;
            KV_TRY(CosSm2DecryptStep(Step::Middle, TakePiece(rest, std::min(pieceSize_, wholeUnits))));
        }
        if (final) return CosSm2DecryptStep(Step::Last, rest);
        state.started = 1;
        std::ranges::copy(rest, state.heldBack.begin());
        return 0;
    }

private:
    u32 CosSm2DecryptStep(Step step, ByteSpan data) {
        Apdu command(Ins::Sm2Decrypt, static_cast<u8>(step));
        command.Put(data);
        if (step == Step::First || step == Step::Whole) command.U16(privFid_);
        CardAnswer answer;
        KV_TRY(command.Send(slot_, Route::Secure, &answer));
        plaintext_.insert(plaintext_.end(), answer.begin(), answer.end());
        return 0;
    }

    u32 slot_;
    u16 privFid_;
    size_t pieceSize_;
    SecretBytes plaintext_;
};

// Every part but the last is whole units, so that exactly kHeldBack bytes stay over.
u32 PlaintextLength(bool final, bool started, size_t inLen, u32* length) {
    const size_t unsent = final ? 0 : kHeldBack;
    const size_t overhead = started ? 0 : kSm2CipherOverhead;
    const size_t total = inLen + (started ? kHeldBack : 0);
    if (final ? total <= overhead : inLen % kUnit != 0 || total < overhead + unsent) return COS_E_BAD_ANSWER;
    *length = static_cast<u32>(total - overhead - unsent);
    return 0;
}

}  // namespace

u32 CosRsaDecrypt(u32 slot, u16 privFid, ByteSpan in, u8* out, u32* outLen) {
    CardAnswer answer;
    KV_TRY(Apdu::WithWord(Ins::RsaDecrypt, privFid).Extended().Put(in).Send(slot, Route::Secure, &answer));
    if (answer.size() != in.size()) return COS_E_BAD_ANSWER;
    return CosCopyAnswer(answer, out, outLen);
}

u32 CosSm2Decrypt(u32 slot, u16 privFid, bool final, CosSm2DecryptState* state, ByteSpan in, u8* out, u32* outLen) {
    ScopeExit startOver([state] { *state = {}; });
    u32 length = 0;
    KV_TRY(PlaintextLength(final, state->started != 0, in.size(), &length));
    if (const u32 claim = KvClaimOutput(length, out, outLen, COS_E_BUFFER_TOO_SMALL); claim != 0 || !out) {
        startOver.Dismiss();
        return claim;
    }

    CosCapsCache* caps = nullptr;
    KV_TRY(CosGetCaps(slot, &caps));
    if (caps->maxCommand < kUnit) return COS_E_BAD_ANSWER;
    Decryption decryption(slot, privFid, caps->maxCommand / kUnit * kUnit);
    KV_TRY(decryption.Run(final, *state, in));
    if (decryption.Plaintext().size() != length) return COS_E_BAD_ANSWER;

    std::ranges::copy(decryption.Plaintext(), out);
    if (!final) startOver.Dismiss();
    return 0;
}
