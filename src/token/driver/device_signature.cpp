// Signatures by the device's own key, with which it vouches for a container's key.
#include <algorithm>

#include "common/crypto/sm2.h"
#include "token/card/apdu.h"
#include "token/card/key_commands.h"
#include "token/card/sign_commands.h"
#include "token/driver/container.h"
#include "token/driver/key_operations.h"
#include "token/fs/key_slots.h"

static_assert(offsetof(SlotDevSignRequest, kind) == 12);

namespace {

constexpr u8 kDeviceCertificateTag = 0xFA;

u32 SignData(u32 slot, u32 app, u32 index, u32 keySpec, SlotDevSignRequest& request) {
    TokPrivateKey key{};
    KV_TRY(TokGetCntPrivateKey(slot, app, index, keySpec, &key));
    u8 hashCode = 0;
    KV_TRY(CosHashCode(request.hashAlg, key.algorithm, &hashCode));
    u8 secondHashCode = 0;
    if (request.kind == SLOT_DEVSIGN_TWO_HASHES) {
        KV_TRY(CosHashCode(request.secondHashAlg, request.secondKeyAlg, &secondHashCode));
    }
    return CosDeviceSignature(slot, key.file, hashCode, secondHashCode, &request);
}

// The request must name the container's own public key.
u32 TokCheckDevSignKey(Container& container, u32 keySpec, const SlotDevSignRequest& request, u32* keySlot, bool* sm2) {
    u32 keyLen = 0;
    KV_TRY(TokGetCntKeySlot(*container.fs, container.Key(keySpec), keySlot, &keyLen));
    KvKeyRecord key{};
    KV_TRY(TokLoadPublicKeyCache(*container.fs, *keySlot, keyLen, &key));
    *sm2 = key.keyType == KV_KEY_SM2;
    const ByteSpan own = *sm2 ? BytesOf(key.sm2).first(kSm2PointSize) : ByteSpan(key.rsa.n).first(keyLen);
    const bool same = request.publicKey && std::ranges::equal(own, ByteSpan(request.publicKey, request.publicKeyLen));
    return same ? 0 : SLOT_E_INVALID_PARAM;
}

u32 SignPublicKey(u32 slot, u32 app, u32 index, u32 keySpec, SlotDevSignRequest& request) {
    Container container{};
    KV_TRY(TokGetAppContainer(slot, app, index, &container));
    u32 keySlot = 0;
    bool sm2 = false;
    KV_TRY(TokCheckDevSignKey(container, keySpec, request, &keySlot, &sm2));
    const u8 algorithm = sm2 ? SLOT_CNT_ALG_ECC : SLOT_CNT_ALG_RSA;
    const KvHashAlgId hashAlg = sm2 ? KV_HASH_SM3 : KV_HASH_SHA256;
    u8 hashCode = 0;
    KV_TRY(CosHashCode(hashAlg, algorithm, &hashCode));

    CardAnswer certificate;
    KV_TRY(Apdu(Ins::Parameter).Tlv(kDeviceCertificateTag, BytesOf(algorithm)).Send(slot, Route::Plain, &certificate));
    request.answer3Len = std::min(Size32(certificate), Size32(request.answer3));
    std::copy_n(certificate.begin(), request.answer3Len, request.answer3);

    u32 signatureLen = Size32(request.answer2);
    KV_TRY(Apdu(Ins::CertifyKey, 0, algorithm)
               .U16(PublicKeyFile(keySlot))
               .U8(hashCode)
               .Send(slot, Route::Plain, request.answer2, &signatureLen));
    request.answer2Len = signatureLen;
    request.hashAlg = hashAlg;
    return 0;
}

}  // namespace

u32 KV_API DrvCntGetDevSignature(u32 slot, u32 app, u32 index, u32 keySpec, SlotDevSignRequest* request) {
    switch (request->kind) {
        case SLOT_DEVSIGN_DATA:
        case SLOT_DEVSIGN_TWO_HASHES: return SignData(slot, app, index, keySpec, *request);
        case SLOT_DEVSIGN_PUBLIC_KEY: return SignPublicKey(slot, app, index, keySpec, *request);
        default: return SLOT_E_INVALID_PARAM;
    }
}
