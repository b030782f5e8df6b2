/*
 * Fills request records, commits them to the UI server and waits for the dialog to end.
 * UiInitRequest comes first, the caller then adds the payload, and UiRunRequest commits the record
 * and turns its final status into a result. Asynchronous requests and the callers of
 * UiRunRequestWithPolling share one worker loop, which watches the server's status together with
 * the key.
 */
#include "ui/run_request.h"

#include <algorithm>

#include "common/os/system.h"
#include "common/secret.h"
#include "device/device_manager.h"
#include "ui/client.h"
#include "ui/hidden_dialog.h"
#include "ui/requests.h"

u32 SlotNoUiMode = 1;

namespace {

constexpr u32 kQueryIntervalMs = 100;

struct Wait {
    u32 slot;
    void* data;
    u32* value;
    UICommandRecord* rec;
    UiPollFn poll;
    UiCancelFn cancel;
};

// The range leans on the order of the command values: a command placed between UI_CMD_CHANGE_PIN
// and UI_CMD_CHANGE_LABEL counts as one that asks for a PIN.
bool AsksForPin(u32 command) {
    return command == UI_CMD_GET_PIN || command == UI_CMD_GET_NEW_PIN || command == UI_CMD_REMOTE_UNBLOCK ||
           (command >= UI_CMD_CHANGE_PIN && command <= UI_CMD_CHANGE_LABEL);
}

void UiSetRequestDesktopFlag(UICommandRecord& rec, const UiInfoRecord& info) {
    rec.asyncFlag = info.promptMode;
    rec.privateDesktopFlag = info.deviceSetting != 0 && KvGetOsVersionCode() > KV_OS_2000 && AsksForPin(rec.command);
}

bool IsKeyGone(u32 slot) {
    u32 state = 0;
    return DevMgrGetPresence(slot, &state) == 0 && state == DEV_STATE_ABSENT;
}

// Ends a wait that the key has not answered, and with it the key's own.
u32 Abandon(const Wait& wait, u32 result) {
    // With a poll the key is waiting too, so it is told to stop whatever ended the wait; without
    // one it is told only when the user cancels.
    if (wait.cancel && (wait.poll || result == SLOT_E_CANCELLED)) wait.cancel(wait.slot);
    return result;
}

u32 UiConfirmWaitWorker(const Wait& wait) {
    while (true) {
        if (!UIWaitCommand(wait.rec)) return Abandon(wait, SLOT_E_UI_FAILED);
        const u32 status = wait.rec->status;
        if (status == UI_STATUS_CANCELLED) return Abandon(wait, SLOT_E_CANCELLED);
        if (status == UI_STATUS_DONE || status == UI_STATUS_ENDED) {
            // Where the key's answer is awaited, nothing that the server says can stand in for it.
            return wait.poll ? Abandon(wait, SLOT_E_UI_ENDED) : 0;
        }

        if (!wait.poll) {
            // Not through Abandon: a key that is gone cannot be told to stop. A failed presence
            // query does not count as gone, and the wait goes on.
            if (IsKeyGone(wait.slot)) return SLOT_E_CANCELLED;
            KvSleep(kQueryIntervalMs);
            continue;
        }
        u32 value = wait.value ? *wait.value : 0;
        u32 again = 0;
        KV_TRY(wait.poll(wait.slot, wait.rec, wait.data, &value, &again));
        if (again == 1) continue;
        // Reached only when the key has answered, so a failed or repeated ask leaves the caller's
        // value as it was.
        if (wait.value) *wait.value = value;
        return 0;
    }
}

// Closes by a copy, so that the record keeps its final status and the answer does not travel a second time.
void CloseDialogOf(const UICommandRecord& rec) {
    Secret<UICommandRecord> copy(rec);
    KvSecureZero(&copy.payload, sizeof(copy.payload));
    UICloseCommand(&copy.Get());
}

u32 CommitAndWatch(UICommandRecord& rec, u32 slot) {
    // Set up before the first call, so that the failed paths close the dialog too.
    const ScopeExit close([&] { CloseDialogOf(rec); });
    if (!UIPrepareCommand(&rec) || !UICommitCommand(&rec)) return SLOT_E_UI_FAILED;
    return UiRunRequestWithPolling(&rec, slot, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

u32 UiInitRequest(UICommandRecord& rec, u32 kind, const UiInfoRecord& info) {
    if (kind < UI_KIND_GET_PIN || kind > UI_KIND_REMOTE_UNBLOCK) return SLOT_E_UI_FAILED;
    if (info.tlvLen > kUiTokenBlobSize) return KV_E_BAD_LENGTH;
    rec.command = kUiCommandBase + kind;
    rec.threadId = KvGetCurrentThreadId();
    rec.sessionKey = rec.threadId;
    // Reads rec.command to decide on the private desktop, so it must stay below that assignment.
    UiSetRequestDesktopFlag(rec, info);
    rec.tokenBlobLen = info.tlvLen;
    std::copy_n(info.tlv, info.tlvLen, rec.tokenBlob);
    return 0;
}

u32 UiRunRequest(UICommandRecord& rec, u32 slot) {
    if (rec.asyncFlag == kUiAsync) {
        // The watch gives 0 for UI_STATUS_ENDED as well as for UI_STATUS_DONE; the switch below
        // tells them apart.
        KV_TRY(CommitAndWatch(rec, slot));
    } else if (!UICommitCommand(&rec)) {
        return SLOT_E_UI_FAILED;
    }
    switch (rec.status) {
        case UI_STATUS_DONE: return 0;
        case UI_STATUS_CANCELLED: return SLOT_E_CANCELLED;
        case UI_STATUS_ENDED: return SLOT_E_DIALOG_CLOSED;  // no key's answer was awaited
        default: return SLOT_E_UI_FAILED;
    }
}

// NOLINTNEXTLINE(readability-non-const-parameter): the worker writes through `value`
u32 UiRunRequestWithPolling(UICommandRecord* rec, u32 slot, UiPollFn poll, UiCancelFn cancel, void* data, u32* value) {
    if (!rec) return SLOT_E_INVALID_PARAM;
    const Wait wait{slot, data, value, rec, poll, cancel};
    return UIRunWithHiddenDialog(*rec, [&] { return UiConfirmWaitWorker(wait); });
}
