#include "token/card/sign_commands.h"

#include <kvtoken/token_objects.h>

#include "common/crypto/hash.h"
#include "token/card/apdu.h"
#include "token/card/status.h"
#include "token/hash_record.h"

namespace {

// P1 of the signing command.
constexpr u8 kSignWhole = 1;
constexpr u8 kSignAbort = 2;
constexpr u8 kSignFetch = 3;
constexpr u8 kSignFirst = 4;
constexpr u8 kSignMiddle = 5;
constexpr u8 kSignLast = 6;
constexpr u32 kFetchLength = 0x80;

// The key collects the data in a buffer that must also hold the unfinished block, and Z when it computes that.
constexpr u32 kSignBufferSize = 2048;
constexpr u32 kFirstPieceSize = 1920;
constexpr u32 kZSize = 32;
// After a hash that the computer began, the command says in one byte where the text to show begins.
constexpr u32 kMaxDisplayOffset = 0xFF;

struct HashCode {
    u32 keyAlg;
    KvHashAlgId hashAlg;
    u8 code;
};

constexpr HashCode kHashCodes[] = {
    {SLOT_CNT_ALG_RSA, KV_HASH_SHA1, 0},   {SLOT_CNT_ALG_RSA, KV_HASH_SHA256, 1},
    {SLOT_CNT_ALG_RSA, KV_HASH_SHA384, 2}, {SLOT_CNT_ALG_RSA, KV_HASH_SHA512, 3},
    {SLOT_CNT_ALG_RSA, KV_HASH_MD5, 4},    {SLOT_CNT_ALG_RSA, KV_HASH_MD5_SHA1, 5},
    {SLOT_CNT_ALG_RSA, KV_HASH_RAW, 127},  {SLOT_CNT_ALG_ECC, KV_HASH_SM3, 6},
    {SLOT_CNT_ALG_ECC, KV_HASH_SHA256, 7},
};

Apdu SignHeader(u8 step, u16 privFid, u8 hashCode, ByteSpan hash) {
    return Apdu(Ins::Sign, step, hashCode).U8(kTagC0).U8(sizeof(privFid)).U16(privFid).Tlv(kTagC1, hash);
}

// The command that starts a display signature.
Apdu CosSignApdu(u8 step, u16 privFid, u8 hashCode, const HashSignPart& part, ByteSpan data) {
    Apdu command = SignHeader(step, privFid, hashCode, {part.state, part.stateLen});
    command.Extended();
    if (part.tokenOffset == kNoTokenOffset) return command.LongTlv(kTagC2, data);
    command.U8(kTagC2).U16(sizeof(u32) + sizeof(u8) + data.size());
    return command.U32(part.tokenOffset).U8(static_cast<u8>(part.displayOffset)).Put(data);
}

u32 SendPieces(u32 slot, u16 privFid, u32 keyAlg, u8 hashCode, const HashSignPart& part, u8* sig, u32* sigLen) {
    if (part.tokenOffset != kNoTokenOffset && part.displayOffset > kMaxDisplayOffset) return SLOT_E_INVALID_PARAM;
    const bool keyHashesZ = keyAlg == SLOT_CNT_ALG_ECC && part.stateLen == 0 && part.useSm2Z != 0;
    ByteSpan rest(part.data, part.dataLen);
    const ByteSpan first = TakePiece(rest, keyHashesZ ? kFirstPieceSize - kZSize : kFirstPieceSize);
    if (rest.empty())
        return CosSignApdu(kSignWhole, privFid, hashCode, part, first).Send(slot, Route::Secure, sig, sigLen);

    u32 blockSize = 0;
    KV_TRY(TokHashBlockSize(part.tokenAlg, &blockSize));
    KV_TRY(CosSignApdu(kSignFirst, privFid, hashCode, part, first).Send(slot, Route::Secure));
    const u32 pieceSize = kSignBufferSize - blockSize;
    while (rest.size() > pieceSize) {
        KV_TRY(Apdu(Ins::Sign, kSignMiddle).Extended().Put(TakePiece(rest, pieceSize)).Send(slot, Route::Secure));
    }
    return Apdu(Ins::Sign, kSignLast).Extended().Put(rest).Send(slot, Route::Secure, sig, sigLen);
}

}  // namespace

u32 CosHashCode(KvHashAlgId hashAlg, u32 keyAlg, u8* code) {
    for (const HashCode& entry : kHashCodes) {
        if (entry.keyAlg != keyAlg || entry.hashAlg != hashAlg) continue;
        *code = entry.code;
        return 0;
    }
    return SLOT_E_INVALID_PARAM;
}

u32 CosSignHash(u32 slot, u16 privFid, u8 hashCode, ByteSpan digest, u8* sig, u32* sigLen) {
    return SignHeader(kSignWhole, privFid, hashCode, digest).Send(slot, Route::Secure, sig, sigLen);
}

u32 CosFetchSignature(u32 slot, u8* sig, u32* sigLen) {
    KV_TRY(Apdu(Ins::Sign, kSignFetch).Expect(kFetchLength).Send(slot, Route::Secure, sig, sigLen));
    return *sigLen != 0 ? 0 : COS_E_BAD_ANSWER;
}

u32 CosSendSignData(u32 slot, u16 privFid, u32 keyAlg, u8 hashCode, const HashSignPart& part, u8* sig, u32* sigLen) {
    if (part.stateLen > sizeof(part.state)) return SLOT_E_INVALID_PARAM;
    const u32 result = SendPieces(slot, privFid, keyAlg, hashCode, part, sig, sigLen);
    return result == CardStatus(Sw::HashStateRefused) ? SLOT_E_HASH_STATE : result;
}

u32 CosAbort(u32 slot) {
    return Apdu(Ins::Sign, kSignAbort).Send(slot, Route::Plain);
}

u32 TokHashBlockSize(KvHashAlgId hashAlg, u32* blockSize) {
    if (hashAlg < KV_HASH_MD5 || hashAlg > KV_HASH_MD5_SHA1) return kUnknownHashAlg;
    return KvHashGetSizesById(hashAlg, blockSize, nullptr, nullptr);
}
