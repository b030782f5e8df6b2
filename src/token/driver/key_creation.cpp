// The three ways by which a container gets a key pair. A new key goes into a free slot, and the record and the
// key-slot bitmap change only after the card has taken it, so that a refusal or a failure leaves the old key recorded
// and its slot taken. Only where no other slot is free is the old key given up first. A failure then says so, unless
// the key's answer shows that it wrote nothing: then the container names the old key again.
#include <algorithm>

#include "token/card/capabilities.h"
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

// Before a new key is written over the old one, the container stops naming the old one, so that a failure cannot
// leave it naming a key that is neither, beside the old key's certificate. The slot stays taken for the new key.
u32 GiveUpReplacedKey(Container& container, u32 keySpec) {
    CntKeyEntry& entry = container.Key(keySpec);
    entry.publicPart &= kPartInFile;
    entry.privatePart &= kPartInFile;
    entry.keySlot = 0;
    KV_TRY(TokSaveContainer(container));
    TokBumpChangeCounters(*container.fs, SLOT_EVENT_CHANGED);
    return 0;
}

// A failure once the old key was given up: its slot is free again, and the caller learns that the key is gone.
u32 ReportReplacedKeyLost(TokenFsContext& fs, u32 keySlot) {
    TokFreeKeySlot(fs, keySlot);
    return SLOT_E_OLD_KEY_LOST;
}

// A failure once the old key was given up, where the key wrote nothing: the container names the old key again, and
// the caller learns only why the call failed. Where that cannot be recorded, the old key counts as lost.
u32 TakeBackReplacedKey(Container& container, u32 keySpec, u32 keySlot, const CntKeyEntry& old, u32 failure) {
    container.Key(keySpec) = old;
    const u32 saved = TokSaveContainer(container);
    TokBumpChangeCounters(*container.fs, SLOT_EVENT_CHANGED);
    return saved == 0 ? failure : ReportReplacedKeyLost(*container.fs, keySlot);
}

bool HoldsKey(const CntKeyEntry& entry) {
    return ((entry.publicPart | entry.privatePart) & kPartInStore) != 0;
}

// Both halves of a new pair are in `keySlot`. A failure to record them leaves it open which key the container names.
u32 TokRecordGeneratedKey(Container& container, u32 keySpec, u32 keySlot, u32 keyLen) {
    CntKeyEntry& entry = container.Key(keySpec);
    const bool replacing = HoldsKey(entry);
    entry.publicPart = kPartInStore;
    entry.privatePart = kPartInStore;
    TokDescribeKey(entry, keyLen);
    const u32 result = TokSaveKeyInSlot(container, keySpec, keySlot);
    TokBumpChangeCounters(*container.fs, SLOT_EVENT_CHANGED);
    return result != 0 && replacing ? SLOT_E_OLD_KEY_LOST : result;
}

// Whether a half of this kind joins the other half of a pair that the entry has begun.
bool CompletesPair(const CntKeyEntry& entry, u32 keyLen, bool privatePart) {
    const u8 same = privatePart ? entry.privatePart : entry.publicPart;
    const u8 other = privatePart ? entry.publicPart : entry.privatePart;
    CntKeyEntry described = entry;
    TokDescribeKey(described, keyLen);
    const bool sameKind = described.algorithm == entry.algorithm && described.sizeCode == entry.sizeCode;
    return (other & kPartInStore) != 0 && (same & kPartInStore) == 0 && sameKind;
}

// One half of a key is in `keySlot`. Unless it completes a pair, the other half belonged to an older key.
u32 RecordKeyHalf(Container& container, u32 keySpec, u32 keySlot, u32 keyLen, bool privatePart, bool completesPair) {
    CntKeyEntry& entry = container.Key(keySpec);
    TokDescribeKey(entry, keyLen);
    (privatePart ? entry.privatePart : entry.publicPart) = kPartInStore;
    if (!completesPair) (privatePart ? entry.publicPart : entry.privatePart) &= kPartInFile;
    return TokSaveKeyInSlot(container, keySpec, keySlot);
}

// Writes the file of one half of a key. The first command that writes goes alone, so that *unwritten can tell that the
// key wrote nothing: until then, or when the key refuses that command unrun.
u32 WriteKeyHalf(TokenFsContext& fs, u16 file, const KvKeyRecord& key, bool privateHalf, bool* unwritten) {
    *unwritten = true;
    SecretBytes bytes;
    KV_TRY((privateHalf ? MakePrivateKeyFile : MakePublicKeyFile)(key, &bytes));
    CosCapsCache* caps = nullptr;
    KV_TRY(CosGetCaps(fs.slotId, &caps));
    KV_TRY(TokFsSelect(fs, file));
    const ByteSpan whole(bytes);
    const ByteSpan first = whole.first(std::min<size_t>(whole.size(), caps->maxCommand));
    const u32 begun = TokWriteCardFile(fs, file, 0, first);
    *unwritten = KeyRefusedItUnrun(begun);
    KV_TRY(begun);
    return TokWriteCardFile(fs, file, Size32(first), whole.subspan(first.size()));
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
    KeySlotChoice choice{};
    KV_TRY(TokPickFreeKeySlot(fs, slotSpec, TokKeySlotOf(fs, container.Key(keySpec)), &choice));
    const u32 keySlot = choice.keySlot;

    Confirmation confirmation(slot, UI_OP_GENERATE_KEY, app);
    KV_TRY(confirmation.Open());
    const CntKeyEntry old = container.Key(keySpec);
    if (choice.replacesOld) KV_TRY(GiveUpReplacedKey(container, keySpec));
    KvKeyRecord publicKey{};
    const u32 answer = CosGenKeyPair(slot, PublicKeyFile(keySlot), PrivateKeyFile(keySlot), size, flags, &publicKey);
    const u32 result = confirmation.Finish(answer, {Sw::ConfirmKeyGeneration});
    if (result != 0 && choice.replacesOld) {
        if (confirmation.KeyLeftItUndone()) return TakeBackReplacedKey(container, keySpec, keySlot, old, result);
        return ReportReplacedKeyLost(fs, keySlot);
    }
    if (result != 0) return result;

    // The entry no longer tells that it replaces a key: it was given up.
    const u32 recorded = TokRecordGeneratedKey(container, keySpec, keySlot, keyLen);
    if (recorded != 0 && choice.replacesOld) return SLOT_E_OLD_KEY_LOST;
    KV_TRY(recorded);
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
    const bool privateHalf = privatePart != 0;
    CntKeyEntry& entry = container.Key(keySpec);
    const std::optional<u32> oldSlot = TokKeySlotOf(fs, entry);
    const bool completesPair = oldSlot && CompletesPair(entry, key->keyLen, privateHalf);
    KeySlotChoice choice{.keySlot = oldSlot.value_or(0), .replacesOld = false};
    if (!completesPair) KV_TRY(TokPickFreeKeySlot(fs, slotSpec, oldSlot, &choice));
    const CntKeyEntry old = entry;
    if (choice.replacesOld) KV_TRY(GiveUpReplacedKey(container, keySpec));

    const u16 file = privateHalf ? PrivateKeyFile(choice.keySlot) : PublicKeyFile(choice.keySlot);
    bool unwritten = true;
    const u32 written = WriteKeyHalf(fs, file, *key, privateHalf, &unwritten);
    if (written != 0 && choice.replacesOld) {
        if (unwritten) return TakeBackReplacedKey(container, keySpec, choice.keySlot, old, written);
        return ReportReplacedKeyLost(fs, choice.keySlot);
    }
    KV_TRY(written);
    return RecordKeyHalf(container, keySpec, choice.keySlot, key->keyLen, privateHalf, completesPair);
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
    KeySlotChoice choice{};
    KV_TRY(TokPickFreeKeySlot(*container.fs, keySpec, std::nullopt, &choice));
    const u32 keySlot = choice.keySlot;
    KV_TRY(CosImportKeyPair(slot, PrivateKeyFile(keySlot), *envelope, unwrapFile, PublicKeyFile(keySlot), publicKey));
    return TokRecordGeneratedKey(container, keySpec, keySlot, keyLen);
}
