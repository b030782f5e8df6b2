// Whether a context, and what it made, still stand for the key and the container that the context was acquired for.
//
// A context knows its key by the serial number, and the attach of that key by the Slot library's attach nonce. Another
// key in the slot ends the context: every call but those that free what it made answers SCARD_W_REMOVED_CARD until it
// is released. The same key pulled and put back goes on once its container is found again by name; its hashes, which
// lived in the key's attach, are gone with it. After a dialog, a call goes on only at the attach and the container that
// it began with. All of these need the key held.
#pragma once

#include "csp/records.h"

// The attach of the key in the slot now; SCARD_W_REMOVED_CARD for none.
u32 CspReadAttach(SlotId slot, CspAttachNonce& attach);

// Notes the key in the slot, and the container's name, in a context that is being acquired.
u32 CspNoteContextKey(CspContextRecord& context);

// At the start of each call that reaches the context's key: SCARD_W_REMOVED_CARD for another key or none, and
// NTE_BAD_KEYSET when the container of the context's name is gone or at another index.
u32 CspCheckContextKey(CspContextRecord& context);

// SCARD_W_REMOVED_CARD when the slot no longer has the attach that a call began with.
u32 CspCheckSameAttach(SlotId slot, const CspAttachNonce& attach);
// NTE_BAD_KEYSET when the container of that name is gone, or another has its index.
u32 CspCheckSameContainer(SlotAppHandle app, const char* name, SlotCntHandle container);
// Both, for a call of a context that has had a dialog. `caller` is the copy made before it.
u32 CspCheckAfterDialog(const CspContextRecord& caller);
// What a call answers whose dialog failed: SCARD_W_REMOVED_CARD when the key went during it (a dialog ends by itself
// when its key is pulled), else the dialog's own failure.
u32 CspDialogFailure(u32 dialog, SlotId slot, const CspAttachNonce& attach);

// NTE_BAD_KEY when the container's pair is no longer `publicKey`, as read before a dialog.
u32 CspCheckSamePair(SlotCntHandle container, u32 keySpec, const KvKeyRecord& publicKey);

// Whether a hash made under `attach` is still in the Slot library's list.
bool CspIsCurrentAttach(SlotId slot, const CspAttachNonce& attach);
