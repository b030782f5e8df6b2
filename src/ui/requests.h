// One function for each dialog: it fills a record, has the UI server show it, and hands the answer out.
//
// Any thread may call them, and its windows keep getting their messages meanwhile. They give SLOT_E_CANCELLED when
// the user cancels or the key is pulled, SLOT_E_DIALOG_CLOSED when the dialog ends unanswered, SLOT_E_UI_FAILED when
// the server cannot be reached or answers nonsense, and KV_E_GENERIC_FAILURE when the UI is off. Outputs are written
// only on success; the caller wipes the PINs (`Secret<UIPinAnswer>`).
#pragma once

#include <kvtoken/dialogs.h>

#include "common/guard.h"
#include "common/types.h"
#include "ui/records.h"

// 1: this process shows no dialogs. The Slot library sets it when it starts; until then it is 1.
extern u32 SlotNoUiMode;

inline bool UiIsOff() {
    return SlotNoUiMode == 1;
}

u32 UiRequestGetPin(u32 pinKind, const UiInfoRecord* info, u32 verifyMode, UIPinAnswer* pin);
u32 UiRequestGetNewPin(const UiInfoRecord* info, UIPinAnswer* newPin);
u32 UiRequestChangePin(const UiInfoRecord* info, u32 pinKind, UIPinAnswer* oldPin, UIPinAnswer* newPin);
u32 UiRequestUnblockPin(const UiInfoRecord* info, UIPinAnswer* adminPin, UIPinAnswer* newPin);
u32 UiRequestChangeLabel(const UiInfoRecord* info, UIPinAnswer* pin, UILabelAnswer* label);
u32 UiRequestGetLabel(const UiInfoRecord* info, UILabelAnswer* label);
// *dataLen is the capacity of `data`, then the length of the code. A short one is KV_E_BUFFER_TOO_SMALL.
u32 UiRequestRemoteUnblockPin(const UiInfoRecord* info, u32* dataLen, UIPinAnswer* newPin, u8* data);

// Returns a SLOT_ANSWER_* or an error, never 0.
u32 UiRequestPrompt(const UIPromptPayload* prompt, const UiInfoRecord* info);
// Writes list->chosen, terminated.
u32 UiRequestSelectToken(UITokenListPayload* list);
// 0 when the UI is off.
u32 UiRequestSetLang(u32 language);

// A notice stays on the screen while the key works or waits for its button. Opening only gets the server ready, and
// the first update shows the notice. With the UI off all of these give 0, and the record is NULL.
u32 UiOpenConfirmSession(const UiInfoRecord* info, const UIConfirmPayload* payload, UICommandRecord** out);
u32 UiUpdateConfirmSession(UICommandRecord* rec, const UIConfirmPayload* payload);
u32 UiOpenProgressSession(const UiInfoRecord* info, const u32* payload, UICommandRecord** out);
u32 UiUpdateProgressSession(UICommandRecord* rec, const u32* payload);
// Frees the record and clears *rec, even when the server could not be told.
u32 UiCloseSession(UICommandRecord** rec);

inline void UiReleaseSession(UICommandRecord* rec) {
    UiCloseSession(&rec);
}
// Closes the notice on every path: `UiSessionPtr notice; KV_TRY(UiOpenConfirmSession(&info, &payload, Out(notice)));`.
using UiSessionPtr = Owned<UICommandRecord, UiReleaseSession>;

// Asks the key once, and sets *again to 1 while it is still waiting. *value starts as the caller's each time.
using UiPollFn = u32(KV_API*)(u32 slot, UICommandRecord* rec, void* data, u32* value, u32* again);
// Tells the key to stop waiting.
using UiCancelFn = u32(KV_API*)(u32 slot);

// Waits until the dialog of a committed record ends or, with `poll`, until the key has answered; only the key's
// answer is then a success. The callbacks and `value` are optional.
//
// The callbacks run on a worker thread, which owns none of the caller's mutexes and must not wait for them.
u32 UiRunRequestWithPolling(UICommandRecord* rec, u32 slot, UiPollFn poll, UiCancelFn cancel, void* data, u32* value);
