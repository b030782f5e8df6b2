#include "ui/payload_cipher.h"

#include <algorithm>

#include "common/crypto/cipher.h"
#include "common/ipc/message.h"
#include "common/secret.h"

namespace {

bool CryptPayload(UICommandRecord& rec, decltype(KvCipherEncryptEcb) crypt) {
    SecretArray<kIpcKeySize> key;
    u32 keyLen = Size32(key);
    u32 length = kUiPayloadSize;
    return KvIpcMakeMessageKey(rec.nonce, Size32(rec.nonce), key.data(), &keyLen) &&
           crypt(KV_CIPHER_3DES_3KEY, key.data(), rec.payload.bytes, kUiPayloadSize, rec.payload.bytes, &length) == 0;
}

}  // namespace

bool UIEncryptPayload(UICommandRecord& rec) {
    if (!CryptPayload(rec, KvCipherEncryptEcb)) return false;
    rec.encryptedFlag = 1;
    return true;
}

bool UIDecryptPayload(UICommandRecord& rec) {
    if (!CryptPayload(rec, KvCipherDecryptEcb)) return false;
    rec.encryptedFlag = 0;
    return true;
}

bool UISealRequest(UICommandRecord& rec) {
    const bool hasNonce = std::ranges::any_of(rec.nonce, [](u8 byte) { return byte != 0; });
    if (!hasNonce && !KvRandomFillWeak(rec.nonce, sizeof(rec.nonce))) return false;

    u8 helloData[kIpcNonceSize];
    u32 proofLen = Size32(rec.proof);
    return KvRandomFillWeak(helloData, sizeof(helloData)) &&
           KvIpcMakeHelloRecord(helloData, Size32(helloData), rec.proof, &proofLen) && UIEncryptPayload(rec);
}
