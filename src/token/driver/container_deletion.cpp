// Deleting goes from the contents to the books: the card erases what is to go, then the container's record forgets it,
// and only then are its key slot and its key-area items free for others.
#include "token/card/key_commands.h"
#include "token/confirmation.h"
#include "token/driver/container.h"
#include "token/fs/cert_store.h"
#include "token/fs/file_ids.h"
#include "token/fs/file_system.h"
#include "token/fs/key_slots.h"
#include "token/fs/records.h"

namespace {

// What the notice shows with UI_OP_RELEASE_KEYS.
constexpr u32 kReleaseNoticeValue = 2;

// Asks the card to erase a key pair, a certificate, or both. A slot or certificate number that names nothing that the
// key holds has nothing to erase, so that a damaged record can still be deleted.
u32 TokReleaseKeyArea(TokenFsContext& fs, const CntKeyEntry& entry, u32 what) {
    std::optional<u32> keySlot;
    if ((what & SLOT_DELETE_KEY_PAIR) != 0) {
        keySlot = TokKeySlotOf(fs, entry);
        if (keySlot) TokForgetPublicKey(fs, *keySlot);
    }
    std::vector<CosKeyAreaRange> ranges;
    if ((what & SLOT_DELETE_CERT) != 0 && TokIsStoredCert(fs, entry)) {
        KV_TRY(TokForgetCert(fs, entry.certNumber, &ranges));
    }

    // Older cards have the command only for both together.
    const bool erasesEither = fs.identity.cosVersion >= kCosVersion202;
    if (erasesEither ? !keySlot && ranges.empty() : !keySlot || ranges.empty()) return 0;

    Confirmation confirmation(fs.slotId, UI_OP_RELEASE_KEYS, SLOT_APP_DEFAULT, kReleaseNoticeValue);
    KV_TRY(confirmation.Open());
    KV_TRY(TokFsSelect(fs, kKeyAreaFile));
    const u16 publicFile = keySlot ? PublicKeyFile(*keySlot) : u16{0};
    const u16 privateFile = keySlot ? PrivateKeyFile(*keySlot) : u16{0};
    return confirmation.Finish(CosReleaseKeyArea(fs.slotId, publicFile, privateFile, ranges), {Sw::ConfirmErase});
}

// Deletes the part's file, if it has one, and strikes the part from the container's copy.
u32 DropPart(Container& container, u32 keySpec, u32 objectClass) {
    u8& bits = TokKeyPartBits(container.Key(keySpec), objectClass);
    CntObjectLengths& lengths = container.Lengths(keySpec);
    if ((bits & kPartInFile) != 0 || TokKeyPartLength(lengths, objectClass) != 0) {
        const u16 id = TokKeyPartId(objectClass, keySpec, container.position);
        u32 zone = 0;
        KV_TRY(TokFsObjectClass(id, kMaxContainers, nullptr, &zone));
        // A file that is gone or damaged must not make the container undeletable.
        const u32 result = TokFsDelete(*container.fs, id, zone);
        if (result != 0 && result != SLOT_E_NOT_FOUND && result != SLOT_E_CHAIN_BROKEN) return result;
    }
    bits = 0;
    TokSetKeyPartLength(lengths, objectClass, 0);
    return 0;
}

// Deleting one half of a key takes the whole pair when the other half is absent, and with it the certificate's place
// when that is absent too.
u32 DropHalf(Container& container, u32 keySpec, u32 objectClass, u8 otherHalf, u32* what) {
    if (otherHalf != 0) return DropPart(container, keySpec, objectClass);
    *what |= SLOT_DELETE_KEY_PAIR;
    if (container.Key(keySpec).certificate == 0) *what |= SLOT_DELETE_CERT;
    return 0;
}

// Erases the parts that `what` names, and strikes them from the container's copy.
u32 TokDeleteKeyParts(Container& container, u32 keySpec, u32 what) {
    CntKeyEntry& entry = container.Key(keySpec);
    KV_TRY(TokReleaseKeyArea(*container.fs, entry, what));

    if ((what & SLOT_DELETE_PUBLIC_PART) != 0) {
        KV_TRY(DropHalf(container, keySpec, SLOT_OBJECT_PUBLIC_KEY, entry.privatePart, &what));
    }
    if ((what & SLOT_DELETE_PRIVATE_PART) != 0) {
        KV_TRY(DropHalf(container, keySpec, SLOT_OBJECT_PRIVATE_KEY, entry.publicPart, &what));
    }
    if ((what & SLOT_DELETE_CERT) != 0) {
        KV_TRY(DropPart(container, keySpec, SLOT_OBJECT_CERT));
        entry.certNumber = 0;
        entry.certLen = 0;
    }
    if ((what & SLOT_DELETE_KEY_PAIR) != 0) {
        KV_TRY(DropPart(container, keySpec, SLOT_OBJECT_PUBLIC_KEY));
        KV_TRY(DropPart(container, keySpec, SLOT_OBJECT_PRIVATE_KEY));
        entry.keySlot = 0;
        entry.algorithm = 0;
        entry.sizeCode = 0;
    }
    return 0;
}

// Frees what an entry held before, and holds no longer. The validity dates go with the certificate, so that the next
// one to take its number does not show them.
u32 FreeUnused(TokenFsContext& fs, const CntKeyEntry& before, const CntKeyEntry& after) {
    if (const std::optional<u32> keySlot = TokKeySlotOf(fs, before); keySlot && after.keySlot == 0) {
        KV_TRY(TokFreeKeySlot(fs, *keySlot));
    }
    if (!TokIsStoredCert(fs, before) || after.certLen != 0) return 0;
    KV_TRY(TokRemoveCertValidity(fs, before.certNumber));
    return TokFreeCert(fs, before.certNumber);
}

}  // namespace

u32 KV_API DrvCntDelete(u32 slot, u32 app, u32 index, u32 what) {
    Container container{};
    KV_TRY(TokGetAppContainer(slot, app, index, &container));
    TokenFsContext& fs = *container.fs;
    bool changed = false;
    const ScopeExit announce([&] {
        if (changed) TokBumpChangeCounters(fs, SLOT_EVENT_CHANGED);
    });

    static_assert(SLOT_DELETE_SIGNATURE == SLOT_KEYSPEC_SIGNATURE && SLOT_DELETE_EXCHANGE == SLOT_KEYSPEC_EXCHANGE);
    for (const u32 keySpec : {SLOT_KEYSPEC_SIGNATURE, SLOT_KEYSPEC_EXCHANGE}) {
        if ((what & keySpec) == 0) continue;
        const CntKeyEntry before = container.Key(keySpec);
        KV_TRY(TokDeleteKeyParts(container, keySpec, what));
        changed = true;
        KV_TRY(TokSaveContainer(container));
        KV_TRY(FreeUnused(fs, before, container.Key(keySpec)));
    }
    if (what != SLOT_DELETE_CONTAINER) return 0;
    container.record = {};
    return TokSaveContainer(container);
}
