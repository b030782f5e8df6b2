// The default steps that turn PINs into commands. No PIN but the device's crosses the wire, not even its digest.
#include <algorithm>

#include <kvtoken/token_objects.h>

#include "common/byte_cursor.h"
#include "common/crypto/cipher.h"
#include "common/crypto/hash.h"
#include "common/crypto/sm3.h"
#include "common/output.h"
#include "common/random.h"
#include "token/card/default_steps.h"
#include "token/card/parameter_commands.h"
#include "token/fs/fs_context.h"

namespace {

// Of a PIN's digest, which serves as a two-key 3DES or an SM4 key.
constexpr u32 kPinKeySize = 16;
using PinKey = SecretArray<kPinKeySize>;

constexpr u8 kClaKeyProtected = 0x84;
constexpr u8 kDevicePinP2 = 0x08;

u32 EncryptInPlace(KvCipherAlgId cipher, const u8* key, MutableByteSpan data) {
    u32 length = Size32(data);
    return KvCipherEncryptEcb(cipher, key, data.data(), Size32(data), data.data(), &length);
}

}  // namespace

u32 KV_API CosDigestPin(u32 slot, const u8* pin, u32 pinLen, u8* out, u32* outLen) {
    // The serial is all that this takes, so a token gets its first PIN before it has a file system.
    TokenFsContext* fs = nullptr;
    KV_TRY(TokPeekFsContext(slot, &fs));
    if (pinLen > SLOT_MAX_PIN_LEN || (!pin && pinLen != 0)) return SLOT_E_INVALID_PARAM;
    SecretArray<SLOT_MAX_PIN_LEN + sizeof(TokenIdentity::chipSerial)> buffer;
    ByteWriter salted(buffer);
    salted.Put({pin, pinLen}).Put({fs->identity.chipSerial, fs->identity.chipSerialLen});

    SecretArray<kSm3DigestSize> hash;
    if (KvHashData(KV_HASH_SM3, buffer.data(), Size32(salted.Written()), hash.data()) == 0) return KV_E_FAIL;
    const MutableByteSpan digest = MutableByteSpan(hash).last(kPinKeySize);
    KV_TRY(EncryptInPlace(KV_CIPHER_SM4, hash.data(), digest));
    return KvGetBytesOut(digest, out, outLen);
}

u32 KV_API CosCopyPin(u32 /*slot*/, const u8* pin, u32 pinLen, u8* out, u32* outLen) {
    return KvGetBytesOut(pin, pinLen, out, outLen);
}

u32 KV_API CosBuildVerifyUserPin(u32 slot, u32 reference, const u8* pin, u32 pinLen, u8* out, u32* outLen) {
    if (pinLen != kPinKeySize) return SLOT_E_INVALID_PARAM;
    SecretArray<2 * kDesBlockSize> challenge;
    KV_TRY(CosCallGetChallenge(slot, challenge.data(), Size32(challenge)));

    // The second half of the challenge makes a key for this one try, which encrypts the first.
    PinKey tryKey;
    for (u32 i = 0; i < kDesBlockSize; ++i) {
        tryKey[i] = challenge[kDesBlockSize + i];
        tryKey[kDesBlockSize + i] = static_cast<u8>(~tryKey[i]);
    }
    KV_TRY(EncryptInPlace(KV_CIPHER_3DES_2KEY, pin, tryKey));
    const MutableByteSpan cryptogram = MutableByteSpan(challenge).first(kDesBlockSize);
    KV_TRY(EncryptInPlace(KV_CIPHER_3DES_2KEY, tryKey.data(), cryptogram));
    return Apdu(Ins::VerifyPin, 0, reference).Put(cryptogram).Encode(out, outLen);
}

u32 KV_API CosBuildVerifySm4Pin(u32 slot, u32 reference, const u8* pin, u32 pinLen, u8* out, u32* outLen) {
    if (pinLen != kPinKeySize) return SLOT_E_INVALID_PARAM;
    SecretArray<2 * kSm4BlockSize> cryptogram;
    KV_TRY(CosCallGetChallenge(slot, cryptogram.data(), kSm4BlockSize));
    KV_TRY(KvGenRandom(&cryptogram[kSm4BlockSize], kSm4BlockSize));
    KV_TRY(EncryptInPlace(KV_CIPHER_SM4, pin, cryptogram));
    return Apdu(Ins::VerifyPin, 0, reference).Put(cryptogram).Encode(out, outLen);
}

u32 KV_API CosBuildVerifyDevicePin(u32 /*slot*/, u32 reference, const u8* pin, u32 pinLen, u8* out, u32* outLen) {
    return Apdu(Ins::VerifyPin, 0, reference, kClaIso).Put({pin, pinLen}).Encode(out, outLen);
}

u32 KV_API CosBuildChangePin(u32 slot, u32 reference, const u8* oldPin, u32 oldLen, const u8* newPin, u32 newLen,
                             u8* out, u32* outLen) {
    if (oldLen != kPinKeySize || newLen > SLOT_MAX_PIN_LEN) return SLOT_E_INVALID_PARAM;
    std::array<u8, kDesBlockSize> challenge{};
    KV_TRY(CosCallGetChallenge(slot, challenge.data(), Size32(challenge)));

    SecretBytes encrypted(newPin, newPin + newLen);
    KV_TRY(EncryptInPlace(KV_CIPHER_3DES_2KEY, oldPin, encrypted));
    std::array<u8, kCipherMacSize> mac{};
    u32 macLen = Size32(mac);
    KV_TRY(KvCipherMac(KV_CIPHER_3DES_2KEY, oldPin, challenge.data(), encrypted.data(), newLen, mac.data(), &macLen));
    return Apdu(Ins::ChangePin, 0, reference).Put(encrypted).Put(mac).Encode(out, outLen);
}

u32 KV_API CosBuildChangeDevicePin(u32 /*slot*/, u32 /*reference*/, const u8* /*oldPin*/, u32 /*oldLen*/,
                                   const u8* newPin, u32 newLen, u8* out, u32* outLen) {
    // Anything but a bare key is one that the caller has encrypted and sealed under the old.
    const u8 cla = newLen == kPinKeySize ? kClaKey : kClaKeyProtected;
    return Apdu(Ins::ChangeDevicePin, 0, kDevicePinP2, cla).Put({newPin, newLen}).Encode(out, outLen);
}

u32 KV_API CosInitTokenPin(u32 slot, const SlotInitInfo* info, u8* resp, u32* respLen) {
    const ProfileConfig* config = nullptr;
    KV_TRY(GetConfig(&config));
    // With the other types text2 is no PIN, but a label or nothing.
    if (config->initPinChange == 0 || info->initType != SLOT_INIT_WITH_PIN)
        return CosInitTokenPlain(slot, resp, respLen);
    if (info->text2Len > sizeof(info->text2)) return SLOT_E_INVALID_PARAM;

    const ByteSpan initialPin(config->defaultUserPin, config->defaultUserPinLen);
    const ByteSpan newPin(info->text2, info->text2Len);
    if (newPin.empty() || KvConstantTimeEqual(newPin, initialPin)) return CosInitTokenPlain(slot, resp, respLen);
    return CosInitTokenChangePin(slot, initialPin, newPin, resp, respLen);
}
