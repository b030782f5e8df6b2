/*
 * Looks up an algorithm in one constant table and runs its engine on a checked job; the ECB and
 * CBC entry points are thin wrappers that all meet in KvCipherCrypt. That function does the
 * argument and length checks on which the engines rely, so they make none of their own. The MAC is
 * built on the same entry points: it chains the whole blocks with CBC, then encrypts one padded
 * block with ECB.
 */
#include "common/crypto/cipher.h"

#include <algorithm>
#include <cstring>

#include "common/crypto/block_cipher.h"
#include "common/crypto/rc4.h"
#include "common/memory.h"
#include "common/output.h"
#include "common/secret.h"

namespace {

constexpr u8 kMacPadMark = 0x80;

// The mode, direction and IV in the job are ignored, because RC4 XORs the same key stream in both
// directions. The data is moved to the output first and then changed in place; memmove allows the
// two to overlap.
void Rc4Crypt(ByteSpan key, const BlockJob& job) {
    Secret<KvRc4State> state;
    KvRc4SetKey(&state, key.data(), Size32(key));
    std::memmove(job.out, job.in.data(), job.in.size());
    KvRc4Crypt(&state, job.out, Size32(job.in));
}

// With a block length of 1, as for RC4, every length passes the whole-block check. An entry
// without an engine still reports its sizes.
struct Cipher {
    KvCipherAlgId id;
    u32 keyLen;
    u32 blockLen;
    void (*engine)(ByteSpan key, const BlockJob& job);
    u32 refusal = 0;  // the result when there is no engine
};

constexpr Cipher kCiphers[] = {
    {KV_CIPHER_DES, 8, 8, KvDesCrypt},
    {KV_CIPHER_3DES_2KEY, 16, 8, KvDesCrypt},
    {KV_CIPHER_3DES_3KEY, 24, 8, KvDesCrypt},
    {KV_CIPHER_AES128, 16, 16, KvAesCrypt},
    {KV_CIPHER_AES192, 24, 16, KvAesCrypt},
    {KV_CIPHER_AES256, 32, 16, KvAesCrypt},
    {KV_CIPHER_SSF33, 16, 16, nullptr, KV_E_NOT_SUPPORTED},
    {KV_CIPHER_SM1, 16, 16, nullptr, KV_E_NOT_SUPPORTED},
    {KV_CIPHER_SM4, 16, 16, KvSm4Crypt},
    {KV_CIPHER_RC4, 16, 1, Rc4Crypt},
    {KV_CIPHER_RC4_40, 5, 1, nullptr, KV_E_INVALID_PARAM},
    {KV_CIPHER_RC2_128, 16, 8, KvRc2Crypt},
    {KV_CIPHER_RC2_64, 8, 8, KvRc2Crypt},
    {KV_CIPHER_RC2_40, 5, 8, KvRc2Crypt},
};

const Cipher* FindCipher(KvCipherAlgId id) {
    const Cipher* found = std::ranges::find(kCiphers, id, &Cipher::id);
    return found == std::end(kCiphers) ? nullptr : found;
}

// Leaves the last block of the CBC encryption of `blocks` in `chain`, which holds the IV on entry.
u32 ChainBlocks(KvCipherAlgId algId, const u8* key, ByteSpan blocks, MutableByteSpan chain) {
    SecretArray<32 * kMaxCipherBlockSize> work;
    while (!blocks.empty()) {
        u32 length = std::min(Size32(blocks), Size32(work));
        KV_TRY(KvCipherEncryptCbc(algId, key, chain.data(), blocks.data(), length, work.data(), &length));
        std::ranges::copy(ByteSpan(work).first(length).last(chain.size()), chain.begin());
        blocks = blocks.subspan(length);
    }
    return 0;
}

}  // namespace

u32 KvCipherGetParams(KvCipherAlgId algId, u32* blockLen, u32* keyLen) {
    const Cipher* cipher = FindCipher(algId);
    if (!cipher) return KV_E_INVALID_PARAM;
    if (blockLen) *blockLen = cipher->blockLen;
    if (keyLen) *keyLen = cipher->keyLen;
    return 0;
}

u32 KvCipherCrypt(u32 len, KvCipherAlgId algId, bool cbc, bool decrypt, const u8* key, const u8* iv, const u8* in,
                  u8* out, u32* outLen) {
    const Cipher* cipher = FindCipher(algId);
    if (!cipher || !key || !in || len == 0 || !outLen) return KV_E_INVALID_PARAM;
    if (len % cipher->blockLen != 0) return KV_E_BAD_LENGTH;
    KV_TRY(KvClaimOutput(len, out, outLen));
    // A null `out` ends with success here, before `refusal` is looked at, so this holds even for
    // an algorithm without an engine.
    if (!out) return 0;
    if (!cipher->engine) return cipher->refusal;
    if (algId == KV_CIPHER_RC4 && iv) return kRc4TakesNoIv;

    // `key` comes without a length: the caller must supply as many bytes as the table says.
    cipher->engine({key, cipher->keyLen}, {.cbc = cbc, .decrypt = decrypt, .iv = iv, .in = {in, len}, .out = out});
    return 0;
}

u32 KvCipherEncryptEcb(KvCipherAlgId algId, const u8* key, const u8* in, u32 len, u8* out, u32* outLen) {
    return KvCipherCrypt(len, algId, /*cbc=*/false, /*decrypt=*/false, key, nullptr, in, out, outLen);
}

u32 KvCipherDecryptEcb(KvCipherAlgId algId, const u8* key, const u8* in, u32 len, u8* out, u32* outLen) {
    return KvCipherCrypt(len, algId, /*cbc=*/false, /*decrypt=*/true, key, nullptr, in, out, outLen);
}

u32 KvCipherEncryptCbc(KvCipherAlgId algId, const u8* key, const u8* iv, const u8* in, u32 len, u8* out, u32* outLen) {
    return KvCipherCrypt(len, algId, /*cbc=*/true, /*decrypt=*/false, key, iv, in, out, outLen);
}

u32 KvCipherDecryptCbc(KvCipherAlgId algId, const u8* key, const u8* iv, const u8* in, u32 len, u8* out, u32* outLen) {
    return KvCipherCrypt(len, algId, /*cbc=*/true, /*decrypt=*/true, key, iv, in, out, outLen);
}

u32 KvCipherMac(KvCipherAlgId algId, const u8* key, const u8* iv, const u8* data, u32 len, u8* out, u32* outLen) {
    const Cipher* cipher = FindCipher(algId);
    if (!cipher || !key || !iv || !data || len == 0 || !out) return KV_E_INVALID_PARAM;
    KV_TRY(KvClaimOutput(kCipherMacSize, out, outLen));

    // Triple DES chains with single DES, and uses its whole key only on the last block.
    const bool tripleDes = algId == KV_CIPHER_3DES_2KEY || algId == KV_CIPHER_3DES_3KEY;
    u32 blockLen = cipher->blockLen;
    const u32 rest = len % blockLen;
    SecretArray<kMaxCipherBlockSize> chain;
    std::copy_n(iv, blockLen, chain.begin());
    // The DES entry has a key length of 8, so only the first 8 bytes of the triple DES key are
    // used here.
    KV_TRY(ChainBlocks(tripleDes ? KV_CIPHER_DES : algId, key, {data, len - rest}, {chain.data(), blockLen}));

    // The last block is padded inside the chain value, where untouched bytes count as zero
    // padding. With AES and 20 bytes, `rest` is 4: bytes 16 to 19 go into chain[0..3] and the mark
    // into chain[4]. When `rest` is 0, the mark starts a block of its own.
    KvXorBytes(data + (len - rest), chain.data(), rest);
    chain[rest] ^= kMacPadMark;
    // The chain value is already mixed in, so ECB on this one block equals the last CBC step.
    KV_TRY(KvCipherEncryptEcb(algId, key, chain.data(), blockLen, chain.data(), &blockLen));
    std::copy_n(chain.begin(), kCipherMacSize, out);
    return 0;
}
