#include "device/channel/session_cipher.h"

namespace {

constexpr u8 kPadMarker = 0x80;

}  // namespace

u32 DevSmSealCommand(const SessionCipher& cipher, const SessionSecret& secret, ByteSpan command, ByteWriter& out) {
    const size_t padCount = cipher.PadCount(command.size());
    const MutableByteSpan blocks = out.U8(padCount).Put(secret.id).Reserve(command.size() + padCount);
    if (blocks.empty()) return DEV_E_INVALID_PARAM;

    ByteWriter plain(blocks);
    plain.Put(command);
    if (padCount != 0) plain.U8(kPadMarker).Fill(0, padCount - 1);
    u32 size = Size32(blocks);
    return KvCipherEncryptEcb(cipher.algId, secret.key.data(), blocks.data(), size, blocks.data(), &size);
}

u32 DevSmDecrypt(const SessionCipher& cipher, const SessionSecret& secret, MutableByteSpan data) {
    if (data.size() % cipher.blockSize != 0) return DEV_E_SM_BAD_LENGTH;
    if (data.empty()) return 0;
    u32 size = Size32(data);
    return KvCipherDecryptEcb(cipher.algId, secret.key.data(), data.data(), size, data.data(), &size);
}
