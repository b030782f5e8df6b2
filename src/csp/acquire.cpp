// Finds the key and the container that a caller means, and opens, makes or deletes that container.
#include <algorithm>
#include <optional>
#include <vector>

#include "common/text.h"
#include "config/profile_hooks.h"
#include "csp/container_path.h"
#include "csp/hooks.h"
#include "csp/operations.h"
#include "slot/token_choice.h"

namespace {

constexpr u32 kMinHostVersion = 3;
constexpr u32 kPauseBeforeDeleteMs = 100;

struct Search {
    std::string reader;
    std::optional<std::string> name;  // without one, no container is looked for
    bool verify;
    bool silent;
};

// Its application is the default one, whose handle is the slot.
struct Selection {
    SlotId slot = 0;
    SlotCntHandle container = 0;
};

bool IsAtReader(SlotId slot, std::string_view reader) {
    SlotInfo info{};
    return CallSlotGetInfo(slot, &info) == 0 && FieldText(info.devicePath) == reader;
}

// 0 when there is none.
SlotCntHandle FindContainer(SlotAppHandle app, const std::string& name) {
    std::array<SlotCntHandle, kMaxListedContainers> found{};
    u32 count = Size32(found);
    const u32 result =
        name.empty() ? CallSlotCntList(app, found.data(), &count) : CallSlotCntFind(app, name.c_str(), found.data());
    return result == 0 ? found.front() : 0;
}

// Gives the container that was looked for, if this key has it. Without a name, a key that would do joins the
// candidates. A key at the reader named does not do without the container named: its caller would go on with none.
SlotCntHandle Examine(SlotId slot, const Search& search, std::vector<TokenChoice>& candidates) {
    SlotHold hold;
    TokenInfo info{};
    if (hold.Acquire(slot) != 0 || CallSlotGetTokenInfo(slot, &info) != 0) return 0;
    if (!(info.flags & TOKEN_FLAG_INITIALISED)) return 0;
    if (!search.reader.empty() && !IsAtReader(slot, search.reader)) return 0;
    if (search.name) return FindContainer(slot, *search.name);
    candidates.push_back(DescribeToken(slot, info));
    return 0;
}

u32 CspChooseToken(std::span<const TokenChoice> candidates, bool silent, SlotId& slot) {
    if (candidates.size() == 1) {
        slot = candidates.front().slot;
        return 0;
    }
    if (silent) return kNteSilentContext;
    // The user chooses a key as the dialog shows it, not whatever key is put into its port meanwhile.
    std::vector<CspAttachNonce> shown(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) KV_TRY(CspReadAttach(candidates[i].slot, shown[i]));
    if (AskForToken(candidates, slot) != 0) return kScardCancelledByUser;
    const auto chosen = std::ranges::find(candidates, slot, &TokenChoice::slot);
    return CspCheckSameAttach(slot, shown[static_cast<size_t>(chosen - candidates.begin())]);
}

// Such a context changes and unblocks PINs, so the key that the caller has named goes before the first. 0 for none.
SlotId KeyWithoutContainer(std::span<const SlotId> present, std::string_view reader) {
    for (const SlotId slot : present) {
        if (!reader.empty() && IsAtReader(slot, reader)) return slot;
    }
    return present.empty() ? 0 : present.front();
}

u32 CspSelectToken(const Search& search, Selection& selection) {
    std::array<SlotId, SLOT_MAX_SLOTS> slots{};
    u32 count = Size32(slots);
    KV_TRY(CallSlotList(SLOT_LIST_PRESENT, slots.data(), &count));
    std::vector<TokenChoice> candidates;
    const auto present = std::span(slots).first(count);
    for (const SlotId slot : present) {
        if (const SlotCntHandle container = Examine(slot, search, candidates)) {
            selection = {slot, container};
            return 0;
        }
    }
    if (!candidates.empty()) return CspChooseToken(candidates, search.silent, selection.slot);
    if (search.name && !search.name->empty()) return kNteBadKeyset;
    if (!search.verify) return kNteKeysetNotDef;
    selection.slot = KeyWithoutContainer(present, search.reader);
    return 0;
}

u32 AddContext(CspContextRecord& context, Selection selection, HCRYPTPROV* out) {
    context.slot = context.application = selection.slot;
    context.container = selection.container;
    KV_TRY(CspNoteContextKey(context));
    return CspAddContextRecord(context, out);
}

u32 CspAcquireKeySet(CspContextRecord& context, const ContainerPath& path, bool verify, HCRYPTPROV* out) {
    Selection selection;
    KV_TRY(CspSelectToken({path.reader, path.name, verify, context.silent}, selection));
    return AddContext(context, selection, out);
}

u32 CspAcquireNewKeySet(CspContextRecord& context, const ContainerPath& path, HCRYPTPROV* out) {
    *out = 0;
    Selection selection;
    KV_TRY(CspSelectToken({path.reader, std::nullopt, false, context.silent}, selection));
    const SlotId slot = selection.slot;
    CspAttachNonce attach{};
    KV_TRY(CspReadAttach(slot, attach));
    const u32 dialog = CallOptionalHook(CspHookTable.BeforeNewKeySet, slot, slot, path.name.c_str());
    if (dialog != 0) return CspDialogFailure(dialog, slot, attach);
    SlotHold hold;
    KV_TRY(hold.Acquire(slot));
    // The container goes onto the key that the caller chose, not one put into the port during the dialog.
    KV_TRY(CspCheckSameAttach(slot, attach));
    const u32 result = CallHook(CspHookTable.CreateContainer, slot, path.name.c_str(), &selection.container);
    KV_TRY(Renamed(result, SLOT_E_NO_FREE_ENTRY, kNteTokenKeysetStorageFull));
    return AddContext(context, selection, out);
}

u32 CspAcquireDeleteKeySet(const ContainerPath& path, bool silent, HCRYPTPROV* out) {
    *out = 0;
    KvSleep(kPauseBeforeDeleteMs);
    Selection selection;
    KV_TRY(CspSelectToken({path.reader, path.name, false, silent}, selection));
    if (selection.container == 0) return kNteBadKeyset;
    CspAttachNonce attach{};
    KV_TRY(CspReadAttach(selection.slot, attach));
    const u32 dialog = CallOptionalHook(CspHookTable.BeforeDeleteKeySet, selection.slot, selection.slot,
                                        selection.container, SLOT_DELETE_CONTAINER);
    if (dialog != 0) return CspDialogFailure(dialog, selection.slot, attach);
    // During the dialog another key may have come into the port, or another container taken the index.
    SlotHold hold;
    KV_TRY(hold.Acquire(selection.slot));
    KV_TRY(CspCheckSameAttach(selection.slot, attach));
    if (FindContainer(selection.slot, path.name) != selection.container) return kNteBadKeyset;
    return CallSlotCntDelete(selection.container, SLOT_DELETE_CONTAINER);
}

}  // namespace

u32 CspAcquireContext(HCRYPTPROV* out, const char* container, u32 flags, const VTableProvStruc* host) {
    if (IsMissing(out)) return kErrorInvalidParameter;
    const ContainerPath path = CspSplitContainerPath(container ? container : "");
    if (path.name.size() > SLOT_MAX_CNT_NAME_LEN || path.reader.size() >= sizeof(SlotInfo::devicePath) ||
        (host && host->Version < kMinHostVersion)) {
        return kErrorInvalidParameter;
    }
    KV_TRY(CspInitialize());

    const u32 action = flags & ~u32{CRYPT_SILENT | CRYPT_MACHINE_KEYSET};
    CspContextRecord context{};
    context.silent = (flags & CRYPT_SILENT) != 0;
    context.sm2Mode = action == KV_CRYPT_SM2_NEWKEYSET || action == KV_CRYPT_SM2_VERIFYCONTEXT;
    if (host) {
        context.provType = host->dwProvType;
        if (host->pszProvName) KvStrCpyA(context.providerName, sizeof(context.providerName), host->pszProvName);
    }

    switch (action) {
        case 0: return CspAcquireKeySet(context, path, false, out);
        case CRYPT_VERIFYCONTEXT:
        case KV_CRYPT_SM2_VERIFYCONTEXT: return CspAcquireKeySet(context, path, true, out);
        case CRYPT_NEWKEYSET:
        case KV_CRYPT_SM2_NEWKEYSET: return CspAcquireNewKeySet(context, path, out);
        case CRYPT_DELETEKEYSET:
        case KV_CRYPT_SM2_DELETEKEYSET: return CspAcquireDeleteKeySet(path, context.silent, out);
        default: return kNteBadFlags;
    }
}
