// The window of a form. It is modeless, as it is the caller who disables the owner; one thread does everything with it.
#pragma once

#include "uiserver/core/form.h"
#include "uiserver/win32/layout.h"
#include "uiserver/win32/look.h"

class FormWindow : NonCopyable {
public:
    // Once, before the first window.
    [[nodiscard]] static bool RegisterWindowClass();

    // An owner that is no window counts as none.
    explicit FormWindow(HWND owner);
    ~FormWindow();

    // Opens the window, or replaces all that it shows.
    void Show(Form form);
    // Wipes the fields too.
    void Hide();

    [[nodiscard]] HWND Handle() const { return window_; }
    [[nodiscard]] bool HasEnded() const { return ended_; }
    // UI_STATUS_ENDED unless the user has answered or cancelled.
    FormReply TakeReply() { return std::move(reply_); }

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnCommand(int id, UINT notification);
    [[nodiscard]] HWND StartingControl() const;
    void FocusStart() const;
    void Accept();
    void Complain(const FormField& field) const;
    void CountDown();
    void PaintBackground(HDC canvas) const;
    void Place() const;
    void End(UIStatus status);
    [[nodiscard]] HWND ControlOf(const FormField& field) const {
        return GetDlgItem(window_, static_cast<int>(field.id));
    }

    Look look_;
    HWND window_ = nullptr;
    Form form_;
    FormLayout layout_{};
    u64 deadlineMs_ = 0;
    bool ended_ = false;
    FormReply reply_;
};
