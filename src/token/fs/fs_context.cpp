#include "token/fs/fs_context.h"

#include <algorithm>

#include "common/os/system.h"
#include "token/card/features.h"
#include "token/card/file_commands.h"
#include "token/card/hooks.h"
#include "token/fs/card_files.h"
#include "token/slot_data.h"

namespace {

constexpr u64 kFreshForMs = 800;
constexpr u32 kFsKind4 = 4;

// The card's header, and what follows from it.
struct CardFs {
    TokenFsHeader header;
    bool formatted;
    bool damaged;
    TokenFsLayout layout;
};

// A damaged header still opens the key, as one without a file system, so that it can be initialised again.
u32 TokReadFsHeader(u32 slot, CardFs* card) {
    *card = {};
    KV_TRY(CosSelectFile(slot, kHeaderFile));
    KV_TRY(CosReadBinary(slot, 0, MutableBytesOf(card->header)));
    if (card->header.magic != kFsMagic) return 0;
    const u32 result = TokComputeFsLayout(card->header, &card->layout);
    if (result == SLOT_E_CHAIN_BROKEN) {
        *card = {.damaged = true};
        return 0;
    }
    KV_TRY(result);
    card->formatted = true;
    return 0;
}

// Follows TokReadFsHeader directly, with the header's file still selected.
u32 LoadImage(TokenFsContext& fs, const CardFs& card) {
    if (card.layout.imageSize > fs.imageSize) return KV_E_NOT_SUPPORTED;
    TokenFsImage& image = *fs.image;
    const TokenImageHistory history = image.history;
    const Secret<PinCacheRecord> pinCache(image.pinCache);
    const u32 flags = image.flags;
    std::ranges::fill(ImageBytes(fs, 0, fs.imageSize), u8{0});
    image.size = fs.imageSize;
    image.flags = flags;
    image.history = history;
    image.pinCache = pinCache.Get();

    image.card.header = card.header;
    if (card.formatted) {
        const u32 start = card.layout.regions.header + sizeof(TokenFsHeader);
        KV_TRY(
            CosReadBinary(fs.slotId, sizeof(TokenFsHeader), ImageBytes(fs, start, card.layout.regions.zone1 - start)));
    }
    image.flags = (card.formatted ? kImageFormatted : 0) | (card.damaged ? kImageDamaged : 0) |
                  (fs.capsCopy.fsKind == kFsKind4 ? kImageFsKind4 : 0);
    image.slotId = fs.slotId;
    image.regions = card.layout.regions;
    image.zone1Blocks = card.layout.zone1Blocks;
    image.zone2Blocks = card.layout.zone2Blocks;
    image.selectedFile = kHeaderFile;
    image.loaded = 1;
    return 0;
}

u32 MapImage(TokenFsContext& fs, const char* name, u32 sizeToCreate) {
    KV_TRY(KvShmCreateOrOpenLocal(name, sizeToCreate, &fs.section));
    u8* bytes = nullptr;
    KV_TRY(KvShmGetPointer(fs.section, &bytes));
    KV_TRY(KvShmGetSize(fs.section, &fs.imageSize));
    if (fs.imageSize < sizeof(TokenFsImage)) return KV_E_NOT_SUPPORTED;
    fs.image = reinterpret_cast<TokenFsImage*>(bytes);
    return 0;
}

u32 CreateImage(TokenFsContext& fs, const char* name) {
    CardFs card;
    KV_TRY(TokReadFsHeader(fs.slotId, &card));
    u32 size = card.layout.imageSize;
    if (!card.formatted) KV_TRY(TokUnformattedImageSize(fs.capsCopy.fsDataSize, &size));
    KV_TRY(MapImage(fs, name, size));
    return LoadImage(fs, card);
}

u32 OpenImage(TokenFsContext& fs) {
    char name[kImageNameSize];
    TokBuildFsImageName({fs.identity.chipSerial, fs.identity.chipSerialLen}, name);
    if (const u32 result = MapImage(fs, name, 0); result != 0) return fs.section ? result : CreateImage(fs, name);

    TokenFsImage& image = *fs.image;
    if (image.loaded == 1 && image.slotId == fs.slotId && TokIsTimestampFresh(image.history.ownerTime)) {
        // Even so, the key may just have been plugged in again.
        TokFsForgetSelection(fs);
        return 0;
    }
    image.pinCache = {};
    return TokReloadFs(fs);
}

u32 ReadIdentity(TokenFsContext& fs) {
    TokenIdentity& identity = fs.identity;
    CosCapsCache* caps = nullptr;
    CosChipInfo chip{};
    KV_TRY(CosGetVersion(fs.slotId, &identity.cosVersion));
    KV_TRY(CosGetCaps(fs.slotId, &caps));
    KV_TRY(CosGetChipInfo(fs.slotId, &chip));
    fs.capsCopy = caps->fs;
    fs.genKeyOptionWord = caps->fs.HasGenKeyOption();
    identity.sm2AltOrder = caps->fs.sm2AltOrder;
    std::ranges::copy(chip.chipSerial, identity.chipSerial);
    identity.chipSerialLen = Size32(chip.chipSerial);
    identity.mediaIdLen = sizeof(identity.mediaId);
    return CosGetMediaId(fs.slotId, identity.mediaId, &identity.mediaIdLen);
}

u32 ReadFeatures(TokenFsContext& fs) {
    std::array<u8, kFeatureBlobSize> blob{};
    KV_TRY(CallHook(CosHookTable.ReadFeatureBlob, fs.slotId, blob.data(), Size32(blob)));
    fs.featureByte5 = blob[5];
    const CosFeatureRecord features = TokParseCosFeatures(blob, fs.capsCopy.HasScreen());
    return DevMgrSetParam(fs.slotId, SLOT_DATA_FEATURES, &features, sizeof(features));
}

}  // namespace

u32 TokAttachFs(u32 slot) {
    // An opening that failed may have left the facts of another key in this slot.
    TokDetachFs(slot);
    TokDropSlotData(slot, SLOT_DATA_CAPS);

    const ProfileConfig* config = nullptr;
    KV_TRY(GetConfig(&config));
    TokenFsContext* fs = nullptr;
    KV_TRY(DevMgrMakeSlotData(slot, SLOT_DATA_FS_CONTEXT, &fs));
    ScopeExit undo([slot] { TokDetachFs(slot); });
    fs->slotId = slot;
    fs->customerCode = config->customerCode;
    KV_TRY(ReadIdentity(*fs));
    KV_TRY(ReadFeatures(*fs));
    KV_TRY(OpenImage(*fs));

    fs->seenCounters = fs->image->history.counters;
    TokStampOwner(*fs->image);
    undo.Dismiss();
    return 0;
}

void TokDetachFs(u32 slot) {
    if (TokenFsContext* fs = nullptr; TokPeekFsContext(slot, &fs) == 0) {
        TokClearSessionKeys(fs->sessionKeys);
        if (fs->section) KvShmClose(fs->section);
    }
    TokDropSlotData(slot, SLOT_DATA_FS_CONTEXT);
    TokDropSlotData(slot, SLOT_DATA_FEATURES);
}

u32 TokReloadFs(TokenFsContext& fs) {
    fs.image->loaded = 0;
    TokFsForgetSelection(fs);
    CardFs card;
    KV_TRY(TokReadFsHeader(fs.slotId, &card));
    return LoadImage(fs, card);
}

u32 TokPeekFsContext(u32 slot, TokenFsContext** out) {
    return DevMgrGetSlotData(slot, SLOT_DATA_FS_CONTEXT, out);
}

u32 TokGetFsContext(u32 slot, TokenFsContext** out) {
    KV_TRY(TokPeekFsContext(slot, out));
    TokenFsContext& fs = **out;
    if (fs.identity.cosVersion == 0) KV_TRY(CosGetVersion(slot, &fs.identity.cosVersion));
    return fs.image->loaded == 1 ? 0 : TokReloadFs(fs);
}

u32 TokGetFormattedFsContext(u32 slot, TokenFsContext** out) {
    KV_TRY(TokGetFsContext(slot, out));
    TokenFsContext& fs = **out;
    if (fs.image->flags & kImageDamaged) return SLOT_E_CHAIN_BROKEN;
    if (!(fs.image->flags & kImageFormatted)) return SLOT_E_NOT_FORMATTED;
    // Every time, since another process may have loaded another file system into the image.
    TokenFsLayout layout{};
    KV_TRY(TokComputeFsLayout(fs.image->card.header, &layout));
    if (layout.imageSize > fs.imageSize) return KV_E_NOT_SUPPORTED;
    fs.layout = layout;
    return 0;
}

void TokBumpChangeCounters(TokenFsContext& fs, u32 bits) {
    TokenChangeCounters& counters = fs.image->history.counters;
    for (const auto& [event, counter] : kCountedEvents) {
        if (!(bits & event)) continue;
        ++(counters.*counter);
        ++counters.total;
    }
}

void TokStampOwner(TokenFsImage& image) {
    TokenImageHistory& history = image.history;
    history.ownerPid = KvGetCurrentProcessId();
    history.reserved = 0;
    const u64 now = KvGetTickCountMs();
    if (history.ownerTime < now || !TokIsTimestampFresh(history.ownerTime)) history.ownerTime = now;
}

bool TokIsTimestampFresh(u64 ms) {
    const u64 now = KvGetTickCountMs();
    return ms > now ? ms - now <= kMaxStampSkewMs : now - ms <= kFreshForMs;
}
