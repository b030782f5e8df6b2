#include "token/fs/key_slots.h"

#include <algorithm>

#include "common/crypto/rsa.h"
#include "token/card/capabilities.h"
#include "token/card/status.h"
#include "token/fs/card_files.h"
#include "token/fs/records.h"

namespace {

// The unit of CntKeyEntry::sizeCode.
constexpr u32 kSizeCodeBytes = 128;

// These keep signature and exchange keys apart whatever their capabilities say.
constexpr std::array<u16, 3> kModelsWithHalves = {0xD025, 0xC025, 0xD03D};

u32 WriteBitmap(TokenFsContext& fs, u32 bitmap) {
    return TokWriteHeaderFile(fs, offsetof(TokenFsHead, keySlotBitmap), BytesOf(bitmap));
}

// Whether the lower half of the slots is for signature keys only, and the upper half for exchange keys.
u32 UsesHalves(const TokenFsContext& fs, bool* halves) {
    CosChipInfo chip{};
    KV_TRY(CosGetChipInfo(fs.slotId, &chip));
    *halves = fs.genKeyOptionWord == 0 ||
              (chip.vendorId == kMakerVendorId && std::ranges::count(kModelsWithHalves, chip.productId) != 0);
    return 0;
}

}  // namespace

std::optional<u32> TokKeySlotOf(const TokenFsContext& fs, const CntKeyEntry& entry) {
    if (entry.keySlot == 0 || entry.keySlot > fs.layout.keySlots) return std::nullopt;
    return entry.keySlot - 1U;
}

u32 TokGetCntKeySlot(const TokenFsContext& fs, const CntKeyEntry& entry, u32* keySlot, u32* keyLen) {
    if (entry.publicPart == 0) return SLOT_E_NOT_FOUND;
    const std::optional<u32> recorded = TokKeySlotOf(fs, entry);
    if (!recorded) return SLOT_E_NO_KEY_SLOT;
    *keySlot = *recorded;
    *keyLen = entry.algorithm == SLOT_CNT_ALG_ECC ? KV_SM2_BYTES : entry.sizeCode * kSizeCodeBytes;
    return 0;
}

u32 TokLoadPublicKeyCache(TokenFsContext& fs, u32 keySlot, u32 keyLen, KvKeyRecord* out) {
    if (keyLen != KV_SM2_BYTES && !KvRsaIsModulusLength(keyLen)) return SLOT_E_INVALID_PARAM;
    if (TokGetCachedPublicKey(fs, keySlot, out) && out->keyLen == keyLen) return 0;

    KV_TRY(TokReadPublicKeyFile(fs, PublicKeyFile(keySlot), keyLen, out));
    TokCachePublicKey(fs, keySlot, *out);
    return 0;
}

u32 TokPickFreeKeySlot(TokenFsContext& fs, u32 keySpec, std::optional<u32> old, KeySlotChoice* choice) {
    bool halves = false;
    KV_TRY(UsesHalves(fs, &halves));
    const u32 count = fs.layout.keySlots;
    const bool signature = keySpec == SLOT_KEYSPEC_SIGNATURE;
    const u32 first = halves && !signature ? count / 2 : 0;
    const u32 end = halves && signature ? count / 2 : count;

    const u32 taken = fs.image->card.keySlotBitmap;
    std::optional<u32> chosen;
    for (u32 candidate = first; candidate < end && !chosen; ++candidate) {
        if ((taken & 1U << candidate) == 0) chosen = candidate;
    }
    const bool replacesOld = !chosen && old && *old >= first && *old < end;
    if (replacesOld) chosen = old;
    if (!chosen) return SLOT_E_NO_FREE_ENTRY;

    // Its key files are about to be written.
    TokForgetPublicKey(fs, *chosen);
    *choice = {.keySlot = *chosen, .replacesOld = replacesOld};
    return 0;
}

u32 TokFreeKeySlot(TokenFsContext& fs, u32 keySlot) {
    TokForgetPublicKey(fs, keySlot);
    return WriteBitmap(fs, fs.image->card.keySlotBitmap & ~(1U << keySlot));
}

void TokDescribeKey(CntKeyEntry& entry, u32 keyLen) {
    const bool ecc = keyLen == KV_SM2_BYTES;
    entry.algorithm = ecc ? SLOT_CNT_ALG_ECC : SLOT_CNT_ALG_RSA;
    entry.sizeCode = static_cast<u8>(ecc ? 1 : keyLen / kSizeCodeBytes);
}

u32 TokSaveKeyInSlot(Container& container, u32 keySpec, u32 keySlot) {
    TokenFsContext& fs = *container.fs;
    CntKeyEntry& entry = container.Key(keySpec);
    const std::optional<u32> oldSlot = TokKeySlotOf(fs, entry);
    entry.keySlot = static_cast<u8>(keySlot + 1);

    KV_TRY(WriteBitmap(fs, fs.image->card.keySlotBitmap | 1U << keySlot));
    KV_TRY(TokSaveContainer(container));
    return oldSlot && *oldSlot != keySlot ? TokFreeKeySlot(fs, *oldSlot) : 0;
}
