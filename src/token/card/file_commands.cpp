#include "token/card/file_commands.h"

#include "common/byte_cursor.h"
#include "token/card/apdu.h"
#include "token/card/capabilities.h"
#include "token/card/key_file.h"

namespace {

constexpr u32 kAddressableBytes = 0x10000;

// Enough of a public key's file for every key up to RSA-2048, and for RSA-4096.
constexpr u32 kPublicKeyFileLen = 264;
constexpr u32 kLongPublicKeyFileLen = 520;

bool IsAddressable(u32 offset, size_t length) {
    return length < kAddressableBytes && RangeFits(offset, length, kAddressableBytes);
}

}  // namespace

u32 CosSelectFile(u32 slot, u16 fid) {
    return Apdu(Ins::Select, 0, 0, kClaIso).U16(fid).Send(slot, Route::Plain);
}

u32 CosReadBinary(u32 slot, u32 offset, MutableByteSpan out) {
    if (!IsAddressable(offset, out.size())) return COS_E_OFFSET_RANGE;
    CosCapsCache* caps = nullptr;
    KV_TRY(CosGetCaps(slot, &caps));
    while (!out.empty()) {
        const MutableByteSpan piece = TakePiece(out, caps->maxResponse);
        Apdu command = Apdu::WithWord(Ins::ReadBinary, static_cast<u16>(offset));
        KV_TRY(command.Extended().Expect(Size32(piece)).SendExact(slot, Route::Plain, piece));
        offset += Size32(piece);
    }
    return 0;
}

u32 CosUpdateBinary(u32 slot, u32 offset, ByteSpan data) {
    if (!IsAddressable(offset, data.size())) return COS_E_OFFSET_RANGE;
    CosCapsCache* caps = nullptr;
    KV_TRY(CosGetCaps(slot, &caps));
    while (!data.empty()) {
        const ByteSpan piece = TakePiece(data, caps->maxCommand);
        KV_TRY(
            Apdu::WithWord(Ins::UpdateBinary, static_cast<u16>(offset)).Extended().Put(piece).Send(slot, Route::Plain));
        offset += Size32(piece);
    }
    return 0;
}

u32 CosReadPubKeyFile(u32 slot, u32 keyLen, KvKeyRecord* out) {
    Bytes file(keyLen == KV_RSA_MAX_BYTES ? kLongPublicKeyFileLen : kPublicKeyFileLen);
    KV_TRY(CosReadBinary(slot, 0, file));
    ByteReader reader(file);
    KV_TRY(ReadPublicKeyFile(reader, out));
    return out->keyLen == keyLen ? 0 : COS_E_BAD_ANSWER;
}
