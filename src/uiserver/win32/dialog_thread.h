// A dialog with a thread of its own.
//
// A window that is owned by the caller's shares the caller's input queue, and stalls whenever the caller does not take
// messages: as it does not while it commits or closes a request. So the thread that answers never touches a window.
#pragma once

#include "common/os/sync.h"
#include "uiserver/core/session.h"

class DialogThread final : public Dialog {
public:
    struct Shared;

    // NULL when the thread cannot be started.
    static std::unique_ptr<DialogThread> Start(const Form& form, i64 ownerWindow);
    explicit DialogThread(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    ~DialogThread() override;

    void Replace(const Form& form) override;
    std::optional<FormReply> TakeReply() override;
    // Set once there is a reply.
    [[nodiscard]] KvHandle EndedEvent() const;

private:
    std::shared_ptr<Shared> shared_;
};
