#include "uiserver/win32/dialog_thread.h"

#include "common/ipc/mutex_lock.h"
#include "common/os/system.h"
#include "uiserver/win32/form_window.h"
#include "uiserver/win32/thread.h"

struct DialogThread::Shared {
    UniqueHandle changed{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    UniqueHandle ended{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<bool> closed = false;

    KvMutexLock lock;
    std::optional<Form> form;  // still to be shown
    std::optional<FormReply> reply;

    template <class Value>
    std::optional<Value> Take(std::optional<Value>& slot) {
        const auto hold = lock.Hold();
        return std::exchange(slot, std::nullopt);
    }
};

namespace {

constexpr u64 kOwnerWaitMs = 1000;
constexpr DWORD kOwnerGlanceMs = 20;

void PumpMessages(HWND dialog, KvHandle wake, DWORD limitMs) {
    MsgWaitForMultipleObjectsEx(1, &wake, limitMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (dialog && IsDialogMessageW(dialog, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void RunUntilEnded(DialogThread::Shared& shared, FormWindow& window) {
    // However this ends, the session learns that it has.
    const ScopeExit report([&] {
        const auto hold = shared.lock.Hold();
        shared.reply = window.TakeReply();
        KvEventSet(shared.ended.get());
    });
    while (!shared.closed && !window.HasEnded()) {
        if (std::optional<Form> form = shared.Take(shared.form)) {
            window.Show(std::move(*form));
        } else {
            PumpMessages(window.Handle(), shared.changed.get(), INFINITE);
        }
    }
}

void RunDialog(DialogThread::Shared& shared, HWND owner) {
    FormWindow window(owner);
    RunUntilEnded(shared, window);
    window.Hide();

    // The caller keeps its window disabled until it has the reply. Were ours destroyed before that, Windows would
    // bring some other program to the front.
    const u64 limit = KvGetTickCountMs() + kOwnerWaitMs;
    while (IsWindow(owner) && !IsWindowEnabled(owner) && KvGetTickCountMs() < limit) {
        PumpMessages(nullptr, shared.changed.get(), kOwnerGlanceMs);
    }
    if (IsWindow(owner) && GetForegroundWindow() == window.Handle()) SetForegroundWindow(owner);
}

}  // namespace

std::unique_ptr<DialogThread> DialogThread::Start(const Form& form, i64 ownerWindow) {
    const auto shared = std::make_shared<Shared>();
    if (!shared->changed || !shared->ended || !shared->lock.Exists()) return nullptr;
    shared->form = form;
    auto dialog = std::make_unique<DialogThread>(shared);
    auto* owner = static_cast<HWND>(LongToHandle(static_cast<LONG>(ownerWindow)));
    if (!RunDetached([shared, owner] { RunDialog(*shared, owner); })) return nullptr;
    return dialog;
}

DialogThread::~DialogThread() {
    shared_->closed = true;
    KvEventSet(shared_->changed.get());
}

void DialogThread::Replace(const Form& form) {
    const auto hold = shared_->lock.Hold();
    shared_->form = form;
    KvEventSet(shared_->changed.get());
}

std::optional<FormReply> DialogThread::TakeReply() {
    return shared_->Take(shared_->reply);
}

KvHandle DialogThread::EndedEvent() const {
    return shared_->ended.get();
}
