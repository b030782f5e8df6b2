// The token runs one cipher operation at a time, for all processes, and has room for few session keys. So nothing is
// left on it between calls: each call loads the key, goes on from the chaining value in the record, and unloads it.
#include "csp/session_cipher.h"

#include <algorithm>

#include "common/crypto/padding.h"
#include "csp/call.h"

namespace {

void Start(const CspKeyRecord& key, CspCipherStream& stream) {
    stream.operationStarted = true;
    stream.cbc = key.mode == CRYPT_MODE_CBC;
    stream.ivLen = key.ivLen / CHAR_BIT;
    stream.chain = key.iv;
    if (key.algId == kAlgRc4) KvRc4SetKey(&stream.rc4State, key.Value().data(), Size32(key.Value()));
}

// In place, on whole blocks.
u32 RunOnToken(const CspKeyRecord& key, const CspCipherStream& stream, bool encrypt, MutableByteSpan blocks) {
    Secret<SlotSKeyOpParams> params;
    KV_TRY(CspSymAlgToCipherId(key.algId, params.algorithm));
    params.encrypt = encrypt;
    params.mode = stream.cbc ? SLOT_SKEY_MODE_CBC : SLOT_SKEY_MODE_ECB;
    params.ivLen = stream.ivLen;
    std::ranges::copy(stream.chain, params.iv);
    const SlotSKeyInfo info{
        .size = sizeof(info), .kind = SLOT_SKEY_PLAIN, .algorithm = params.algorithm, .mode = params.mode};

    SlotHold hold;
    KV_TRY(hold.Acquire(key.owner->slot));
    SlotSKeyHandle loaded{};
    KV_TRY(CallSlotSKeyImport(key.owner->slot, &info, key.Value().data(), Size32(key.Value()), &loaded));
    const ScopeExit unload([&] { CallSlotSKeyDestroy(loaded.cnt, loaded.keyId); });
    KV_TRY(CallSlotSKeyOperationInit(loaded.cnt, loaded.keyId, &params));
    u32 length = Size32(blocks);
    KV_TRY(CallSlotSKeyOperationUpdate(loaded.cnt, loaded.keyId, blocks.data(), length, blocks.data(), &length));
    return length == blocks.size() ? 0 : COS_E_BAD_ANSWER;
}

u32 CryptBlocks(const CspKeyRecord& key, CspCipherStream& stream, bool encrypt, MutableByteSpan blocks) {
    if (blocks.empty()) return 0;
    const ByteSpan lastBlock = blocks.last(key.blockLen / CHAR_BIT);
    auto chain = stream.chain;  // the last block of ciphertext
    if (!encrypt) std::ranges::copy(lastBlock, chain.begin());
    KV_TRY(RunOnToken(key, stream, encrypt, blocks));
    if (encrypt) std::ranges::copy(lastBlock, chain.begin());
    if (stream.cbc) stream.chain = chain;
    return 0;
}

u32 BlockCrypt(const CspKeyRecord& key, CspCipherStream& stream, CipherStep step, SecretBytes& data) {
    const u32 blockLen = key.blockLen / CHAR_BIT;
    data.insert(data.begin(), stream.carry.begin(), stream.carry.begin() + stream.carryLen);
    u32 length = Size32(data);
    if (step.final && step.encrypt) {
        data.resize(length + blockLen);
        KV_TRY(KvPadBlock(data.data(), length, KV_PAD_PKCS5, blockLen, data.data(), &length));
    }
    stream.carryLen = length % blockLen;
    if (step.final && stream.carryLen != 0) return kNteBadData;  // a ciphertext that ends inside a block
    length -= stream.carryLen;
    std::ranges::copy(ByteSpan(data).subspan(length, stream.carryLen), stream.carry.begin());

    KV_TRY(CryptBlocks(key, stream, step.encrypt, MutableByteSpan(data).first(length)));
    if (step.final && !step.encrypt) {
        if (KvUnpadBlock(data.data(), length, KV_PAD_PKCS5, blockLen, data.data(), &length) != 0) return kNteBadData;
    }
    data.resize(length);
    return 0;
}

}  // namespace

u64 CspSymOutputLength(const CspKeyRecord& key, CipherStep step, u32 inputLen) {
    if (key.algId == kAlgRc4) return inputLen;
    const u32 blockLen = key.blockLen / CHAR_BIT;
    const u64 blocks = (u64{key.stream.carryLen} + inputLen) / blockLen;
    return (step.final && step.encrypt ? blocks + 1 : blocks) * blockLen;
}

u32 CspSymCrypt(const CspKeyRecord& key, CspCipherStream& stream, CipherStep step, ByteSpan in, SecretBytes& out) {
    if (!stream.operationStarted) Start(key, stream);
    out.assign(in.begin(), in.end());
    if (key.algId == kAlgRc4) {
        KvRc4Crypt(&stream.rc4State, out.data(), Size32(out));
    } else {
        KV_TRY(BlockCrypt(key, stream, step, out));
    }
    if (step.final) stream = {};
    return 0;
}
