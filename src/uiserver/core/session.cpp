#include "uiserver/core/session.h"

#include "common/ipc/message.h"
#include "ui/payload_cipher.h"

void Session::Serve(UICommandRecord& rec) {
    const bool fromLibrary = rec.encryptedFlag == 1 && KvIpcCheckHelloRecord(rec.proof);
    if (!fromLibrary || !UIDecryptPayload(rec) || !Answer(rec) || !UIEncryptPayload(rec)) {
        KvSecureZero(&rec, sizeof(rec));
    }
}

bool Session::Answer(UICommandRecord& rec) {
    switch (rec.command) {
        case UI_CTL_QUERY_STATUS: Report(rec); return true;
        case UI_CTL_UPDATE: return Update(rec);
        case UI_CTL_CLOSE:
            Forget();
            closed_ = true;
            Report(rec);
            return true;
        case UI_CMD_SET_LANG:
            languages_.Choose(rec.payload.language);
            rec.status = UI_STATUS_DONE;
            return true;
        default: return Begin(rec);
    }
}

bool Session::Begin(UICommandRecord& rec) {
    std::optional<Form> form = DescribeRequest(rec, languages_.Current(), legacy_);
    if (!form) return false;
    Forget();
    dialog_ = screen_.Show(*form, rec.parentWindow);
    if (!dialog_) return false;
    form_ = std::move(*form);
    current_.Get() = rec;
    current_.status = UI_STATUS_OPEN;

    // The caller of a notice must get on to ask the key, whatever its prompt mode.
    const bool waits = rec.asyncFlag != kUiAsync && !form_.notice;
    if (waits) screen_.AwaitEnd();
    Report(rec);
    if (waits) {
        if (rec.status == UI_STATUS_OPEN) rec.status = UI_STATUS_ENDED;
        Forget();
    }
    return true;
}

// Only a notice is updated: what the user types or picks must answer the question that was on the screen.
bool Session::Update(UICommandRecord& rec) {
    CollectReply();
    if (IsAboutCurrent(rec) && dialog_) {
        rec.command = current_.command;
        std::optional<Form> form = DescribeRequest(rec, languages_.Current(), legacy_);
        if (!form || !form->notice) return false;
        form_ = std::move(*form);
        current_.payload = rec.payload;
        dialog_->Replace(form_);
    }
    Report(rec);
    return true;
}

// A request keeps its nonce from commit to close. A thread that starts a second request from inside the message loop
// of its first shares the session with it, and neither may get the other's PIN.
bool Session::IsAboutCurrent(const UICommandRecord& rec) const {
    return current_.command != 0 && KvConstantTimeEqual(rec.nonce, current_.nonce);
}

void Session::CollectReply() {
    const std::optional<FormReply> reply = dialog_ ? dialog_->TakeReply() : std::nullopt;
    if (!reply) return;
    dialog_.reset();
    if (reply->status == UI_STATUS_DONE) WriteReply(form_, *reply, current_);
    current_.status = reply->status;
}

void Session::Report(UICommandRecord& rec) {
    CollectReply();
    if (!IsAboutCurrent(rec)) {
        rec.status = UI_STATUS_ENDED;
        rec.payload = {};
        return;
    }
    // The answer speaks of the request on the screen, whichever control word asked about it.
    rec.command = current_.command;
    rec.status = current_.status;
    rec.payload = current_.payload;
}

void Session::Forget() {
    dialog_.reset();
    KvSecureZero(&current_.Get(), sizeof(UICommandRecord));
}
