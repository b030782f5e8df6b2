#include "token/card/symmetric_commands.h"

#include "token/card/apdu.h"
#include "token/card/capabilities.h"

namespace {

// P1 of the command.
constexpr u8 kCipherInitWithKey = 1;
constexpr u8 kCipherUpdate = 2;
constexpr u8 kCipherFinal = 3;
constexpr u8 kCipherInitWithId = 4;
constexpr u8 kHashInit = 6;
constexpr u8 kHashUpdate = 7;
constexpr u8 kHashFinal = 8;

// The largest blocks; the others divide them.
constexpr u32 kCipherBlock = 16;
constexpr u32 kHashBlock = 128;

struct Steps {
    u8 piece;
    u8 lastPiece;
    u32 block;  // which no piece but the last splits
};

u32 SendPieces(u32 slot, u8 code, const Steps& steps, ByteSpan data, SecretBytes* output) {
    CosCapsCache* caps = nullptr;
    KV_TRY(CosGetCaps(slot, &caps));
    const u32 most = caps->maxCommand;
    const u32 pieceSize = most < steps.block ? most : most - most % steps.block;
    do {
        const ByteSpan piece = TakePiece(data, pieceSize);
        Apdu command(Ins::Symmetric, data.empty() ? steps.lastPiece : steps.piece, code);
        if (!piece.empty()) command.Extended().Put(piece);
        CardAnswer answer;
        KV_TRY(command.Send(slot, Route::Plain, &answer));
        output->insert(output->end(), answer.begin(), answer.end());
    } while (!data.empty());
    return 0;
}

}  // namespace

u32 CosCipherInit(u32 slot, u8 code, u8 mode, ByteSpan key, u8 keyId, ByteSpan iv) {
    Apdu command(Ins::Symmetric, key.empty() ? kCipherInitWithId : kCipherInitWithKey, code);
    return command.U8(mode).Put(key.empty() ? BytesOf(keyId) : key).Put(iv).Send(slot, Route::Plain);
}

u32 CosCipherUpdate(u32 slot, u8 code, bool final, ByteSpan data, u8* out, u32* outLen) {
    const u8 step = final ? kCipherFinal : kCipherUpdate;
    SecretBytes output;
    KV_TRY(SendPieces(slot, code, {step, step, kCipherBlock}, data, &output));
    return CosCopyAnswer(output, out, outLen);
}

u32 CosHashInit(u32 slot, u8 code, ByteSpan state) {
    return Apdu(Ins::Symmetric, kHashInit, code).Put(state).Send(slot, Route::Plain);
}

u32 CosHashUpdate(u32 slot, u8 code, bool final, ByteSpan data, u8* out, u32* outLen) {
    if (!final && data.empty()) return CosCopyAnswer({}, out, outLen);
    SecretBytes digest;
    KV_TRY(SendPieces(slot, code, {kHashUpdate, final ? kHashFinal : kHashUpdate, kHashBlock}, data, &digest));
    if (final && digest.empty()) return COS_E_BAD_ANSWER;
    return CosCopyAnswer(digest, out, outLen);
}
