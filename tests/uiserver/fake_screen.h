// A screen that keeps the form it is given, and on which the test plays the user.
#pragma once

#include "uiserver/core/session.h"

class FakeScreen : public Screen {
public:
    std::optional<Form> shown;
    std::optional<FormReply> reply;

    std::unique_ptr<Dialog> Show(const Form& form, i64 /*ownerWindow*/) override {
        shown = form;
        return std::make_unique<Window>(*this);
    }
    void AwaitEnd() override {}

private:
    class Window : public Dialog {
    public:
        explicit Window(FakeScreen& screen) : screen_(screen) {}
        ~Window() override { screen_.shown.reset(); }
        void Replace(const Form& form) override { screen_.shown = form; }
        std::optional<FormReply> TakeReply() override { return std::exchange(screen_.reply, std::nullopt); }

    private:
        FakeScreen& screen_;
    };
};

// Stands for the system's GB18030 decoder.
inline std::u16string MarkAsLegacy(std::string_view /*text*/) {
    return u"legacy";
}
