// The server's side of one caller's session: it checks each record, keeps the one dialog, and makes the answer.
#pragma once

#include <memory>

#include "common/guard.h"
#include "uiserver/core/describe.h"

// A form on the screen. Destroying it takes it away.
class Dialog : NonCopyable {
public:
    virtual ~Dialog() = default;

    virtual void Replace(const Form& form) = 0;
    // Once, when the dialog has ended.
    virtual std::optional<FormReply> TakeReply() = 0;
};

// What a session needs of the system.
class Screen : NonCopyable {
public:
    virtual ~Screen() = default;

    // Returns at once. NULL when there can be no dialog.
    virtual std::unique_ptr<Dialog> Show(const Form& form, i64 ownerWindow) = 0;
    // Returns when the dialog that was shown last has ended, or its caller has stopped waiting for it.
    virtual void AwaitEnd() = 0;
};

class Session : NonCopyable {
public:
    Session(Screen& screen, Languages& languages, LegacyDecoder legacy)
        : screen_(screen), languages_(languages), legacy_(legacy) {}

    // Turns a record, as it came from the channel, into its answer. One that is refused becomes all zeros, which the
    // client takes for a failed exchange, and leaves the session as it was.
    void Serve(UICommandRecord& rec);

    // The caller has closed the session.
    [[nodiscard]] bool IsClosed() const { return closed_; }

private:
    bool Answer(UICommandRecord& rec);
    bool Begin(UICommandRecord& rec);
    bool Update(UICommandRecord& rec);
    [[nodiscard]] bool IsAboutCurrent(const UICommandRecord& rec) const;
    void CollectReply();
    void Report(UICommandRecord& rec);
    void Forget();

    Screen& screen_;
    Languages& languages_;
    LegacyDecoder legacy_;
    Secret<UICommandRecord> current_;  // the latest request, with its status and then its answer; zeros when none
    Form form_;
    std::unique_ptr<Dialog> dialog_;
    bool closed_ = false;
};
