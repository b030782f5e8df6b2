/*
 * Turns a finished hash into what the driver signs or verifies, and keeps it in the record's
 * signPart. PrepareSignData has a hook parse the retained message, drops the display part if the
 * key cannot show it, and leaves one of two forms. With a display part, the key gets the data from
 * there on, usually with an intermediate hash state; without one, it gets a finished digest and no
 * data. For SM2, Z may go before the message, which ties a preparation to one key.
 */
#include "slot/sign_data.h"

#include <algorithm>

#include "common/asn1/der.h"
#include "common/crypto/sm2.h"
#include "common/text.h"
#include "slot/hash.h"
#include "slot/hooks.h"

namespace {

void ResetToPlain(HashRecord& record) {
    HashSignPart& part = record.signPart = {};
    part.dataType = HASH_DATA_PLAIN;
    part.tokenAlg = ToHashAlgId(record.alg);
    part.charset = kNoCharset;
    part.tokenOffset = kNoTokenOffset;
}

// `data`, `dataLen` and `useSm2Z` stay, because UseFinishedDigest may still have to hash Z and the
// message. An offset equal to dataLen makes the display part empty.
void ShowNothing(HashSignPart& part) {
    part.dataType = HASH_DATA_PLAIN;
    part.charset = kNoCharset;
    part.displayOffset = part.dataLen;
    part.displayText[0] = '\0';
}

// The sequence must fill the data exactly; bytes after it make this false.
bool IsOneDerSequence(const HashSignPart& part) {
    KvDerHeader header{};
    return part.data && KvDerReadTlvHeader(part.data, part.dataLen, &header) == 0 && header.tag == kDerSequence &&
           header.headerLength + header.valueLength == part.dataLen;
}

// The signer's id is read as a text, and an empty one means the default.
u32 HashAddSm2Z(const KvKeyRecord& key, KvHashContext* hash, const HashSignPart& part) {
    if (part.tokenAlg != KV_HASH_SM3) return SLOT_E_INVALID_PARAM;
    // One more than the longest id, so the zero-filled array ends the text. ParseHashDisplayData
    // caps signerIdLen to fit.
    std::array<char, kSignerIdSize + 1> id{};
    std::ranges::copy(AsText({part.signerId, part.signerIdLen}), id.begin());
    std::array<u8, kSm3DigestSize> z{};
    KV_TRY(KvSm2ComputeZ(id.data(), key.sm2.x, key.sm2.y, z.data()));
    return KvHashUpdate(hash, z);
}

// A fresh hash that has taken Z, if any, and the first `len` bytes of the data.
u32 HashHead(const HashSignPart& part, const KvKeyRecord& key, bool withZ, u32 len, KvHashPtr& hash) {
    KV_TRY(KvHashInit(Out(hash), nullptr, part.tokenAlg));
    if (withZ) KV_TRY(HashAddSm2Z(key, hash.get(), part));
    return KvHashUpdate(hash.get(), {part.data, len});
}

u32 SplitBeforeDisplayPart(HashRecord& record, const KvKeyRecord& key, bool withZ) {
    HashSignPart& part = record.signPart;
    u32 blockSize = 0;
    u32 stateSize = 0;
    KV_TRY(KvHashGetInfo(record.soft, &blockSize, &stateSize, nullptr));
    const u32 zLen = withZ ? kSm3DigestSize : 0;
    const u32 before = zLen + part.displayOffset;
    if (before < blockSize) {
        part.displayOffset = 0;  // the key hashes everything, Z included
        return 0;
    }

    // Rounds down to a block boundary. With SM3 blocks of 64, Z of 32 and displayOffset 100,
    // `before` is 132, tokenOffset 128 and headLen 96, and the display part then starts 4 bytes
    // into the remaining data.
    part.tokenOffset = before - before % blockSize;
    const u32 headLen = part.tokenOffset - zLen;
    KvHashPtr hash;
    KV_TRY(HashHead(part, key, withZ, headLen, hash));
    // Only whole blocks have been hashed, so no partly filled block is lost with the state.
    KV_TRY(KvHashGetState(hash.get(), part.state, nullptr));
    part.stateLen = stateSize;
    part.data += headLen;
    part.dataLen -= headLen;
    part.displayOffset -= headLen;
    return 0;
}

u32 UseFinishedDigest(HashRecord& record, const KvKeyRecord& key, bool withZ) {
    KvHashPtr hashWithZ;
    // Must come before ResetToPlain, which clears the data and the signer's id that HashHead
    // reads.
    if (withZ) KV_TRY(HashHead(record.signPart, key, true, record.signPart.dataLen, hashWithZ));
    ResetToPlain(record);

    HashSignPart& part = record.signPart;
    KV_TRY(KvHashGetInfo(withZ ? hashWithZ.get() : record.soft, nullptr, nullptr, &part.stateLen));
    if (withZ) return KvHashFinal(hashWithZ.get(), part.state);
    std::copy_n(record.digest, part.stateLen, part.state);
    return 0;
}

}  // namespace

u32 ParseHashDisplayData(SlotId slot, HashRecord& record) {
    HashSignPart& part = record.signPart;
    if (part.dataType != HASH_DATA_UNPARSED) return 0;
    if (!record.retained) {
        ResetToPlain(record);
        return 0;
    }

    // Even an empty message goes to the hook, which decides whether SM2 hashes Z before it.
    const ByteSpan retained = RetainedData(record);
    const ByteSpan data = retained.empty() ? TextBytes("") : retained;
    HashDisplayInfo info{};
    // If the hook fails, the part is still unparsed, and a later call tries again.
    KV_TRY(CallHook(SlotHookTable.ParseDisplayData, slot, ToHashAlgId(record.alg), data.data(), Size32(data), &info));

    ResetToPlain(record);
    part.dataType = info.dataType;
    part.tokenAlg = info.hashAlg;
    part.charset = info.charset;
    part.useSm2Z = info.useSm2Z;
    part.signerIdLen = std::min(info.signerIdLen, kSignerIdSize);
    std::copy_n(info.signerId, part.signerIdLen, part.signerId);
    // Only the pointer is kept, so the bytes must stay in place until the part has been used.
    part.data = info.data;
    part.dataLen = info.dataLen;
    part.displayOffset = info.displayOffset;
    std::ranges::copy(FieldText({info.displayText, kDisplayTextSize - 1}), part.displayText);
    return 0;
}

u32 PrepareSignData(HashRecord& record, SlotId slot, const KvKeyRecord& key, SignAbilities abilities) {
    if (!record.finished) return SLOT_E_HASH_STATE;
    // Z goes before the data, which is gone.
    if (record.retainedLost && key.keyType == KV_KEY_SM2) return SLOT_E_HASH_STATE;

    // What was prepared before may have been for another key, with another Z.
    if (record.prepared) ForgetSignPart(record);
    KV_TRY(ParseHashDisplayData(slot, record));
    // Set before the steps that change the part in place. If one of them fails, the next call
    // starts from a fresh parse and does not split the data twice.
    record.prepared = 1;

    HashSignPart& part = record.signPart;
    if (!(abilities.modes & SLOT_SIGN_MODE_DISPLAY) || (!abilities.showsDer && IsOneDerSequence(part))) {
        ShowNothing(part);
    }
    if (part.dataType == HASH_DATA_UNSIGNABLE) return SLOT_E_HASH_STATE;

    const bool withZ = key.keyType == KV_KEY_SM2 && part.useSm2Z == 1;
    const bool hasDisplayPart = part.data && part.displayOffset < part.dataLen;
    return hasDisplayPart ? SplitBeforeDisplayPart(record, key, withZ) : UseFinishedDigest(record, key, withZ);
}
