/*
 * Carries out the operations on a container's key pair: reading, encrypting, decrypting, signing
 * and verifying. Most calls first turn slot, application, container index and key spec into a key
 * slot, from which the numbers of the card's key files follow. Work with a private key goes to the
 * card, while encryption and DrvVerifySignHash compute in software from the public key. SM2
 * encryption and decryption may span several calls; their state lives in the slot's
 * TokenFsContext, one stream per container and key spec.
 */
#include "token/driver/key_operations.h"

#include <algorithm>

#include <kvtoken/slot.h>

#include "common/crypto/padding.h"
#include "common/crypto/public_key.h"
#include "common/crypto/rsa.h"
#include "common/crypto/sm2.h"
#include "common/output.h"
#include "common/secret.h"
#include "token/card/apdu.h"
#include "token/card/decrypt_commands.h"
#include "token/card/hooks.h"
#include "token/card/key_commands.h"
#include "token/card/sign_commands.h"
#include "token/driver/application.h"
#include "token/driver/container.h"
#include "token/fs/key_slots.h"
#include "token/hash_record.h"

namespace {

// The bit of the hash code that a `codeFlag` of 1 sets.
constexpr u8 kHashCodeFlag = 0x80;

// Enough to reach both halves of a pair: PublicKeyFile and PrivateKeyFile each derive a file from
// keySlot. The context is borrowed, not owned.
struct StoredKey {
    TokenFsContext* fs;
    u32 keySlot;
    u32 keyLen;
};

// Unlike TokGetCntPrivateKey, this does not ask whether the entry has a private half, so it also
// serves callers that need the public key alone.
u32 FindKey(u32 slot, u32 app, u32 index, u32 keySpec, StoredKey* key) {
    Container container{};
    KV_TRY(TokGetAppContainer(slot, app, index, &container));
    key->fs = container.fs;
    return TokGetCntKeySlot(*container.fs, container.Key(keySpec), &key->keySlot, &key->keyLen);
}

// Where the SM2 streams of a container's key are kept in the context.
u32 FindStreams(u32 slot, u32 app, u32 index, u32 keySpec, TokenFsContext** fs, u32* stream) {
    Container container{};
    KV_TRY(TokGetAppContainer(slot, app, index, &container));
    // Must precede the index below, which adds keySpec unchecked. Each container position advances
    // the index by two: position 3 gives 6 + keySpec.
    if (!IsKeySpec(keySpec)) return SLOT_E_INVALID_PARAM;
    *fs = container.fs;
    *stream = 2 * container.position + keySpec;
    return 0;
}

// With `raw` the caller has done the padding, and the data must be exactly as long as the modulus,
// such as 256 bytes for RSA-2048. Otherwise the data is padded here.
u32 EncryptRsa(const KvKeyRecord& key, bool raw, ByteSpan data, u8* out, u32* outLen) {
    // Both modes give one block of the modulus length, so a size query is answered before the data
    // is looked at.
    KV_TRY(KvClaimOutput(key.keyLen, out, outLen));
    if (!out) return 0;
    if (!raw) return TokRsaEncrypt(key, data, out);
    if (data.size() != key.keyLen) return SLOT_E_INVALID_PARAM;
    return KvPkEncrypt(&key, data.data(), key.keyLen, out, outLen);
}

// The stream gives C1 || C2 || C3. With `hashFirst` C3 is moved to the front, which takes the whole message.
u32 EncryptSm2(const KvKeyRecord& key, KvSm2StreamContext& stream, u32 flags, bool hashFirst, ByteSpan data, u8* out,
               u32* outLen) {
    const bool final = (flags & SLOT_CRYPT_FINAL) != 0;
    const bool newMessage = (flags & SLOT_CRYPT_NEW_MESSAGE) != 0;
    // A size query for a new message must leave the unfinished one as it is.
    KvSm2StreamContext fresh{};
    if (newMessage && out) KvSecureZero(&stream, sizeof(stream));
    // A size query for a new message runs on the zeroed local context; every other call works on
    // the stored stream.
    KvSm2StreamContext& used = newMessage && !out ? fresh : stream;

    // Noted before the call below, which may mark the stream as started.
    const bool firstPart = used.started == 0;
    const u32 result = KvSm2EncryptStream(key.sm2.x, key.sm2.y, final, &used, data.data(), Size32(data), out, outLen);
    // A failure drops the unfinished message, so the caller must start again. A buffer that is too
    // small keeps the stream, so the same part can be repeated with more room, and a size query
    // keeps it too.
    if (result != 0 && out && result != KV_E_BUFFER_TOO_SMALL) KvSecureZero(&stream, sizeof(stream));
    KV_TRY(result);
    if (!out || !final || !hashFirst) return 0;
    // Output of earlier parts has already gone to the caller, so C3 can no longer be put in front
    // of it.
    if (!firstPart) return KV_E_NEEDS_ONE_PART;
    const MutableByteSpan afterPoint = MutableByteSpan(out, *outLen).subspan(kSm2PointSize);
    // For 5 bytes of data, C2 takes the first 5 bytes after the point and C3 the next 32. The
    // rotation starts at offset 5 and leaves C1 || C3 || C2, in place and with the length
    // unchanged.
    std::rotate(afterPoint.begin(), afterPoint.end() - kSm3DigestSize, afterPoint.end());
    return 0;
}

}  // namespace

// Tells two failures apart: SLOT_E_NOT_FOUND for an entry without a private half,
// SLOT_E_NO_KEY_SLOT for one whose key slot cannot be told. Whatever is not ECC is reported as
// RSA, so callers have just two algorithms to handle.
u32 TokGetCntPrivateKey(u32 slot, u32 app, u32 index, u32 keySpec, TokPrivateKey* key) {
    Container container{};
    KV_TRY(TokGetAppContainer(slot, app, index, &container));
    const CntKeyEntry& entry = container.Key(keySpec);
    if (entry.privatePart == 0) return SLOT_E_NOT_FOUND;
    const std::optional<u32> keySlot = TokKeySlotOf(*container.fs, entry);
    if (!keySlot) return SLOT_E_NO_KEY_SLOT;
    *key = {PrivateKeyFile(*keySlot), entry.algorithm == SLOT_CNT_ALG_ECC ? SLOT_CNT_ALG_ECC : SLOT_CNT_ALG_RSA};
    return 0;
}

u32 TokRsaEncrypt(const KvKeyRecord& key, ByteSpan data, u8* out) {
    // Comes before the padding, which fills keyLen bytes of a block of fixed size.
    if (!KvRsaIsModulusLength(key.keyLen)) return SLOT_E_INVALID_PARAM;
    SecretArray<KV_RSA_MAX_BYTES> block;
    // This padding takes at least 11 bytes, so a 256-byte modulus leaves room for at most 245
    // bytes of data. Its random bytes make equal data encrypt differently each time.
    KV_TRY(KvPadBlock(data.data(), Size32(data), KV_PAD_PKCS1_TYPE2, key.keyLen, block.data(), nullptr));
    u32 outLen = key.keyLen;
    return KvPkEncrypt(&key, block.data(), key.keyLen, out, &outLen);
}

u32 KV_API DrvCntReadPubKey(u32 slot, u32 app, u32 index, u32 keySpec, KvKeyRecord* out) {
    StoredKey key{};
    KV_TRY(FindKey(slot, app, index, keySpec, &key));
    return TokLoadPublicKeyCache(*key.fs, key.keySlot, key.keyLen, out);
}

u32 KV_API DrvCntReadEncryptedPubKey(u32 slot, u32 app, const u32* list, const SlotPubKeyProtectRequest* request,
                                     u8* out, u32* outLen) {
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetAppContext(slot, app, &fs));
    // list[0] counts the pairs of container index and key spec that follow it, so a list for 2
    // keys has 5 elements. The limit is checked before the count is used to size the span.
    if (!list || list[0] > SLOT_MAX_PROTECTED_KEYS) return SLOT_E_INVALID_PARAM;

    const std::span pairs(list + 1, size_t{2} * list[0]);
    std::vector<u16> files;
    for (size_t at = 0; at < pairs.size(); at += 2) {
        StoredKey key{};
        // One key that cannot be found fails the whole request before the card is asked.
        KV_TRY(FindKey(slot, app, pairs[at], pairs[at + 1], &key));
        files.push_back(PublicKeyFile(key.keySlot));
    }
    return CosReadEncryptedPubKey(slot, *request, files, out, outLen);
}

u32 KV_API DrvCntEnc(u32 slot, u32 app, u32 index, u32 keySpec, u32 flags, u32 raw, const u8* data, u32 len, u8* out,
                     u32* outLen) {
    TokenFsContext* fs = nullptr;
    u32 stream = 0;
    KV_TRY(FindStreams(slot, app, index, keySpec, &fs, &stream));
    if (!data && len != 0) return SLOT_E_INVALID_PARAM;
    KvKeyRecord key{};
    KV_TRY(DrvCntReadPubKey(slot, app, index, keySpec, &key));
    if (key.keyType == KV_KEY_RSA) return EncryptRsa(key, raw != 0, {data, len}, out, outLen);
    // The card's capabilities, not the caller, decide whether C3 goes to the front.
    return EncryptSm2(key, fs->sm2Encryptions[stream], flags, fs->capsCopy.sm2AltOrder != 0, {data, len}, out, outLen);
}

u32 KV_API DrvCntDec(u32 slot, u32 app, u32 index, u32 keySpec, u32 final, const u8* in, u32 inLen, u8* out,
                     u32* outLen) {
    TokenFsContext* fs = nullptr;
    u32 stream = 0;
    KV_TRY(FindStreams(slot, app, index, keySpec, &fs, &stream));
    if (!in && inLen != 0) return SLOT_E_INVALID_PARAM;
    TokPrivateKey key{};
    KV_TRY(TokGetCntPrivateKey(slot, app, index, keySpec, &key));
    // RSA takes its input in one call, so neither `final` nor the stream plays a part.
    if (key.algorithm == SLOT_CNT_ALG_RSA) return CosRsaDecrypt(slot, key.file, {in, inLen}, out, outLen);
    return CosSm2Decrypt(slot, key.file, final != 0, &fs->sm2Decryptions[stream], {in, inLen}, out, outLen);
}

u32 KV_API DrvCntSignHash(u32 slot, u32 app, u32 index, u32 keySpec, u32 hashAlg, const u8* hash, u32 hashLen,
                          u32 codeFlag, u8* out, u32* outLen) {
    TokPrivateKey key{};
    KV_TRY(TokGetCntPrivateKey(slot, app, index, keySpec, &key));
    u8 code = 0;
    KV_TRY(CosHashCode(hashAlg, key.algorithm, &code));
    if (codeFlag == 1) code |= kHashCodeFlag;
    // An override takes over the whole signing, including the fetch of the signature below.
    if (CosHookTable.SignHashOverride) {
        return CosHookTable.SignHashOverride(slot, key.file, key.algorithm, code, hash, hashLen, out, outLen);
    }

    // CosSignHash overwrites *outLen. When it succeeds with a length of 0, the signature has yet
    // to be fetched, and the fetch needs the size of the caller's buffer again.
    const u32 room = *outLen;
    KV_TRY(CosSignHash(slot, key.file, code, {hash, hashLen}, out, outLen));
    if (*outLen != 0) return 0;
    *outLen = room;
    return CosFetchSignature(slot, out, outLen);
}

u32 KV_API DrvCntSignWithConfirmation(u32 slot, u32 app, u32 index, u32 keySpec, const HashSignPart* part, u8* sig,
                                      u32* sigLen) {
    TokPrivateKey key{};
    KV_TRY(TokGetCntPrivateKey(slot, app, index, keySpec, &key));
    u8 code = 0;
    // The hash comes from the part's own tokenAlg, and no flag bit is added to its code, unlike in
    // DrvCntSignHash.
    KV_TRY(CosHashCode(part->tokenAlg, key.algorithm, &code));
    return CallHook(CosHookTable.SignWithConfirmation, slot, u32{key.file}, key.algorithm, u32{code}, part, sig,
                    sigLen);
}

u32 KV_API DrvVerifySignHash(u32 /*slot*/, const KvKeyRecord* pub, u32 hashAlg, const u8* hash, u32 hashLen,
                             const u8* sig, u32 sigLen) {
    if (pub->keyType == KV_KEY_RSA) {
        // Keeps the verification from reading past the end of the exponent's array.
        if (pub->rsa.eLen > sizeof(pub->rsa.e)) return SLOT_E_INVALID_PARAM;
        return KvRsaVerifyRaw(pub->keyLen, pub->rsa.n, pub->rsa.e, pub->rsa.eLen, hashAlg, hash, hashLen, sig, sigLen);
    }
    if (pub->keyType != KV_KEY_SM2) return SLOT_E_NOT_SUPPORTED;
    // A wrong length counts as a signature that does not verify, not as a bad parameter. The
    // signature is two numbers of kSm2Size bytes each, r and then s, which the call below takes
    // apart.
    if (hashLen != kSm2Size || sigLen != kSm2SignatureSize) return KV_E_VERIFY_FAILED;
    return KvSm2VerifyHash(pub->sm2.x, pub->sm2.y, hash, sig, sig + kSm2Size);
}

// Leaves the check to the hook for the key's type, where DrvVerifySignHash computes it here from a
// finished hash.
u32 KV_API DrvVerifySignHashData(u32 slot, const KvKeyRecord* pub, const HashSignPart* part, const u8* sig,
                                 u32 sigLen) {
    if (pub->keyType == KV_KEY_RSA) return CallHook(CosHookTable.VerifyRsa, slot, pub, part, sig, sigLen);
    if (pub->keyType == KV_KEY_SM2) return CallHook(CosHookTable.VerifySm2, slot, pub, part, sig, sigLen);
    return SLOT_E_NOT_SUPPORTED;
}

u32 KV_API DrvCntGetSignModes(u32 slot, u32 app, u32 index, u32 keySpec, u32* modes) {
    StoredKey key{};
    KV_TRY(FindKey(slot, app, index, keySpec, &key));
    // Asked before the card is, so a token with another option gets SLOT_E_NOT_SUPPORTED without a
    // command for the key's information.
    if (key.fs->genKeyOptionWord != 1) return SLOT_E_NOT_SUPPORTED;
    std::array<u8, 2> info{};
    KV_TRY(CosGetKeyInfo(slot, PublicKeyFile(key.keySlot), &info));
    std::ranges::copy(info, MutableBytesOf(*modes).begin());
    return 0;
}

u32 KV_API DrvCntCheckKeypairMatch(u32 slot, u32 app, u32 index, u32 keySpec, u32* match) {
    StoredKey key{};
    KV_TRY(FindKey(slot, app, index, keySpec, &key));
    // Any failure of this check sets *match to 0, not just a mismatch, so the returned result is
    // needed to tell them apart. If FindKey fails, *match is not written.
    const u32 result = CosCheckKeyPair(slot, PrivateKeyFile(key.keySlot), PublicKeyFile(key.keySlot));
    *match = result == 0 ? 1 : 0;
    return result;
}
