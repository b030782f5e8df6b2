#include "token/card/pin_commands.h"

#include "common/crypto/cipher.h"
#include "common/secret.h"
#include "token/card/apdu.h"
#include "token/card/hooks.h"

namespace {

using PinCommand = SecretArray<256>;

constexpr u32 kPinDigestLen = 16;
constexpr u32 kUnblockChallengeLen = 16;
// The unblock command names its two PINs by their references, with this bit.
constexpr u32 kLocalReference = 0x80;

CosBuildVerifyFn VerifyBuilder(u32 reference) {
    if (reference == kSm4PinReference) return CosHookTable.BuildVerifySm4Pin;
    return reference == kDevicePinReference ? CosHookTable.BuildVerifyDevicePin : CosHookTable.BuildVerifyPin;
}

u32 SendBuilt(u32 slot, const PinCommand& command, u32 length) {
    if (length > command.size()) return KV_E_BAD_DATA;
    CardAnswer unused;
    return CosExchange(slot, Route::Secure, ByteSpan(command).first(length), &unused);
}

}  // namespace

u32 CosVerifyPin(u32 slot, u32 reference, ByteSpan pin) {
    PinCommand command;
    u32 length = Size32(command);
    KV_TRY(CallHook(VerifyBuilder(reference), slot, reference, pin.data(), Size32(pin), command.data(), &length));
    return SendBuilt(slot, command, length);
}

u32 CosChangePin(u32 slot, u32 reference, ByteSpan oldPin, ByteSpan newPin) {
    const CosBuildChangeFn build =
        reference == kDevicePinReference ? CosHookTable.BuildChangeDevicePin : CosHookTable.BuildChangePin;
    PinCommand command;
    u32 length = Size32(command);
    KV_TRY(CallHook(build, slot, reference, oldPin.data(), Size32(oldPin), newPin.data(), Size32(newPin),
                    command.data(), &length));
    return SendBuilt(slot, command, length);
}

u32 CosUnblockPin(u32 slot, ByteSpan soPin, ByteSpan newPin) {
    if (soPin.size() < kPinDigestLen || newPin.size() < kPinDigestLen) return SLOT_E_INVALID_PARAM;
    std::array<u8, kUnblockChallengeLen> challenge{};
    KV_TRY(CosCallGetChallenge(slot, challenge.data(), Size32(challenge)));

    SecretArray<kPinDigestLen> encrypted;
    u32 encryptedLen = Size32(encrypted);
    KV_TRY(KvCipherEncryptEcb(KV_CIPHER_3DES_2KEY, soPin.data(), newPin.data(), kPinDigestLen, encrypted.data(),
                              &encryptedLen));
    std::array<u8, kCipherMacSize> mac{};
    u32 macLen = Size32(mac);
    KV_TRY(KvCipherMac(KV_CIPHER_3DES_2KEY, soPin.data(), challenge.data(), encrypted.data(), encryptedLen, mac.data(),
                       &macLen));

    return Apdu(Ins::UnblockPin, kLocalReference | kAdminPinReference, kLocalReference | kUserPinReference)
        .Put(encrypted)
        .Put(mac)
        .Send(slot, Route::Secure);
}
