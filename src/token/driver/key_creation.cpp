// The three ways by which a container gets a key pair. Its record and the key-slot bitmap change only after the card
// has taken the key, so that a refusal or a failure leaves the old key recorded and its slot taken.
#include "token/card/hooks.h"
#include "token/card/key_commands.h"
#include "token/card/key_file.h"
#include "token/confirmation.h"
#include "token/driver/container.h"
#include "token/driver/key_operations.h"
#include "token/fs/card_files.h"
#include "token/fs/key_slots.h"
#include "token/fs/records.h"

namespace {

struct KeyKind {
    CosKeySize size;
    u32 sizeClass;
    u32 keyLen;
};

constexpr std::array<KeyKind, 4> kKeyKinds = {{
    {CosKeySize::Rsa1024, SLOT_ENVELOPE_RSA1024, 128},
    {CosKeySize::Rsa2048, SLOT_ENVELOPE_RSA2048, 256},
    {CosKeySize::Rsa4096, SLOT_ENVELOPE_RSA4096, 512},
    {CosKeySize::Sm2, SLOT_ENVELOPE_SM2, KV_SM2_BYTES},
}};

template <class Field>
u32 FindKeyLen(Field KeyKind::*field, Field value, u32* keyLen) {
    const auto* kind = std::ranges::find(kKeyKinds, value, field);
    if (kind == kKeyKinds.end()) return SLOT_E_INVALID_PARAM;
    *keyLen = kind->keyLen;
    return 0;
}

// Both halves of a new pair are in `keySlot`.
u32 TokRecordGeneratedKey(Container& container, u32 keySpec, u32 keySlot, u32 keyLen) {
    CntKeyEntry& entry = container.Key(keySpec);
    entry.publicPart = kPartInStore;
    entry.privatePart = kPartInStore;
    TokDescribeKey(entry, keyLen);
    const u32 result = TokSaveKeyInSlot(container, keySpec, keySlot);
    // Also after a failure, since the new pair may have taken the old one's place.
    TokBumpChangeCounters(*container.fs, SLOT_EVENT_CHANGED);
    return result;
}

// One half of a key is in `keySlot`.
u32 RecordKeyHalf(Container& container, u32 keySpec, u32 keySlot, u32 keyLen, bool privatePart) {
    CntKeyEntry& entry = container.Key(keySpec);
    const CntKeyEntry before = entry;
    TokDescribeKey(entry, keyLen);
    (privatePart ? entry.privatePart : entry.publicPart) = kPartInStore;

    // What the entry says of the other half would now be about another slot, or another kind of key.
    const bool sameKind = entry.algorithm == before.algorithm && entry.sizeCode == before.sizeCode;
    if (!sameKind || TokKeySlotOf(*container.fs, before) != keySlot) {
        (privatePart ? entry.publicPart : entry.privatePart) &= kPartInFile;
    }
    return TokSaveKeyInSlot(container, keySpec, keySlot);
}

// The file of the private key that opens an envelope; 0 for the card's temporary one.
u32 FindUnwrapFile(Container& container, u32 wrapKeySpec, u16* file) {
    *file = 0;
    if (wrapKeySpec == 0) return 0;
    const u32 keySpec = wrapKeySpec == SLOT_KEYSPEC_EXCHANGE ? SLOT_KEYSPEC_EXCHANGE : SLOT_KEYSPEC_SIGNATURE;
    const std::optional<u32> keySlot = TokKeySlotOf(*container.fs, container.Key(keySpec));
    if (!keySlot) return SLOT_E_BAD_SKEY;
    *file = PrivateKeyFile(*keySlot);
    return 0;
}

}  // namespace

u32 KV_API DrvCntGenKey(u32 slot, u32 app, u32 index, u32 keySpec, u32 alg, u32 bits, u32 flags) {
    Container container{};
    KV_TRY(TokGetAppContainer(slot, app, index, &container));
    TokenFsContext& fs = *container.fs;
    const CosKeySize size = CosKeySizeOf(alg, bits);
    u32 keyLen = 0;
    KV_TRY(FindKeyLen(&KeyKind::size, size, &keyLen));

    u32 slotSpec = keySpec;
    KV_TRY(CallOptionalHook(CosHookTable.GenKeyPairOption, slot, app, index, keySpec, alg, &slotSpec));
    u32 keySlot = 0;
    KV_TRY(TokPickFreeKeySlot(fs, slotSpec, TokKeySlotOf(fs, container.Key(keySpec)), &keySlot));

    Confirmation confirmation(slot, UI_OP_GENERATE_KEY, app);
    KV_TRY(confirmation.Open());
    KvKeyRecord publicKey{};
    const u32 answer = CosGenKeyPair(slot, PublicKeyFile(keySlot), PrivateKeyFile(keySlot), size, flags, &publicKey);
    KV_TRY(confirmation.Finish(answer, {Sw::ConfirmKeyGeneration}));

    KV_TRY(TokRecordGeneratedKey(container, keySpec, keySlot, keyLen));
    if (publicKey.keyType != 0) TokCachePublicKey(fs, keySlot, publicKey);
    return 0;
}

u32 KV_API DrvCntWriteKeyPair(u32 slot, u32 app, u32 index, u32 keySpec, const KvKeyRecord* key, u32 privatePart) {
    if (!IsCardKey(*key)) return SLOT_E_INVALID_PARAM;
    Container container{};
    KV_TRY(TokGetAppContainer(slot, app, index, &container));
    TokenFsContext& fs = *container.fs;

    const ProfileConfig* config = nullptr;
    KV_TRY(GetConfig(&config));
    const u32 slotSpec = config->genKeyOption == 1 ? SLOT_KEYSPEC_SIGNATURE : keySpec;
    u32 keySlot = 0;
    KV_TRY(TokPickFreeKeySlot(fs, slotSpec, TokKeySlotOf(fs, container.Key(keySpec)), &keySlot));

    const u16 file = privatePart != 0 ? PrivateKeyFile(keySlot) : PublicKeyFile(keySlot);
    KV_TRY(TokWriteKeyFile(fs, file, *key, privatePart != 0));
    return RecordKeyHalf(container, keySpec, keySlot, key->keyLen, privatePart != 0);
}

u32 KV_API DrvCntEnvImportAsymKey(u32 slot, u32 app, u32 index, u32 keySpec, u32 wrapKeySpec,
                                  const SlotEnvelopeRecord* envelope, const KvKeyRecord* publicKey) {
    Container container{};
    KV_TRY(TokGetAppContainer(slot, app, index, &container));
    u16 unwrapFile = 0;
    KV_TRY(FindUnwrapFile(container, wrapKeySpec, &unwrapFile));
    u32 keyLen = 0;
    KV_TRY(FindKeyLen(&KeyKind::sizeClass, envelope->sizeClass, &keyLen));

    // The old key keeps its slot for now: it may be the one that opens the envelope.
    u32 keySlot = 0;
    KV_TRY(TokPickFreeKeySlot(*container.fs, keySpec, std::nullopt, &keySlot));
    KV_TRY(CosImportKeyPair(slot, PrivateKeyFile(keySlot), *envelope, unwrapFile, PublicKeyFile(keySlot), publicKey));
    return TokRecordGeneratedKey(container, keySpec, keySlot, keyLen);
}
