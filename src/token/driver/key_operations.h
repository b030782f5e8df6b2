// What is done with the key pairs of a container. Private keys work on the key, public keys on the computer.
// The caller holds the key.
#pragma once

#include <kvtoken/token_objects.h>

#include "common/types.h"

struct HashSignPart;
struct KvKeyRecord;

// Which key of the card a container's private key is.
struct TokPrivateKey {
    u16 file;
    u32 algorithm;  // SLOT_CNT_ALG_RSA or SLOT_CNT_ALG_ECC
};
// SLOT_E_NOT_FOUND when the container has none of that key spec.
u32 TokGetCntPrivateKey(u32 slot, u32 app, u32 index, u32 keySpec, TokPrivateKey* key);

// With the padding of PKCS #1 v1.5. `out` holds the length of the modulus.
u32 TokRsaEncrypt(const KvKeyRecord& key, ByteSpan data, u8* out);

u32 KV_API DrvCntReadPubKey(u32 slot, u32 app, u32 index, u32 keySpec, KvKeyRecord* out);
// `list` is a count, then that many pairs of container index and key spec.
u32 KV_API DrvCntReadEncryptedPubKey(u32 slot, u32 app, const u32* list, const SlotPubKeyProtectRequest* request,
                                     u8* out, u32* outLen);

// Writes one half of a plain key pair.
u32 KV_API DrvCntWriteKeyPair(u32 slot, u32 app, u32 index, u32 keySpec, const KvKeyRecord* key, u32 privatePart);
// The container's key `wrapKeySpec` opens the envelope; with 0 it is the key's temporary key pair.
// `publicKey` may be NULL.
u32 KV_API DrvCntEnvImportAsymKey(u32 slot, u32 app, u32 index, u32 keySpec, u32 wrapKeySpec,
                                  const SlotEnvelopeRecord* envelope, const KvKeyRecord* publicKey);

// An SM2 message may come in several parts: `flags` has SLOT_CRYPT_NEW_MESSAGE on the first and SLOT_CRYPT_FINAL on
// the last. A part without the first flag continues the key's unfinished message, if there is one. A part that fails
// ends it. `raw` leaves out the padding of RSA.
u32 KV_API DrvCntEnc(u32 slot, u32 app, u32 index, u32 keySpec, u32 flags, u32 raw, const u8* data, u32 len, u8* out,
                     u32* outLen);
// An RSA plaintext keeps its padding.
u32 KV_API DrvCntDec(u32 slot, u32 app, u32 index, u32 keySpec, u32 final, const u8* in, u32 inLen, u8* out,
                     u32* outLen);

u32 KV_API DrvCntSignHash(u32 slot, u32 app, u32 index, u32 keySpec, u32 hashAlg, const u8* hash, u32 hashLen,
                          u32 codeFlag, u8* out, u32* outLen);
// The key finishes the hash over what it shows, and signs when its user approves.
u32 KV_API DrvCntSignWithConfirmation(u32 slot, u32 app, u32 index, u32 keySpec, const HashSignPart* part, u8* sig,
                                      u32* sigLen);
// An RSA signature must hold the DigestInfo of `hashAlg` with the digest; KV_HASH_RAW and KV_HASH_MD5_SHA1 are bare.
u32 KV_API DrvVerifySignHash(u32 slot, const KvKeyRecord* pub, u32 hashAlg, const u8* hash, u32 hashLen, const u8* sig,
                             u32 sigLen);
u32 KV_API DrvVerifySignHashData(u32 slot, const KvKeyRecord* pub, const HashSignPart* part, const u8* sig, u32 sigLen);

u32 KV_API DrvCntGetDevSignature(u32 slot, u32 app, u32 index, u32 keySpec, SlotDevSignRequest* request);
// The key's two bytes replace the low half of *modes, the first of them as the lowest byte.
u32 KV_API DrvCntGetSignModes(u32 slot, u32 app, u32 index, u32 keySpec, u32* modes);
u32 KV_API DrvCntCheckKeypairMatch(u32 slot, u32 app, u32 index, u32 keySpec, u32* match);
