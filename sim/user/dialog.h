// A window of the UI server, as its user finds it: read and worked from outside, by messages alone. Texts are UTF-8.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

namespace sim {

// The values are the ids of the controls, which the server keeps stable for accessibility tools.
enum class Field {
    Pin = 100,
    NewPin = 101,
    RepeatPin = 102,
    Label = 103,
    UnblockCode = 104,
    KeyList = 110,
    Transaction = 111,
};
enum class DialogButton { Ok = IDOK, Cancel = IDCANCEL, Retry = IDRETRY };

// Long enough for a server that starts on a busy, emulated machine.
inline constexpr std::chrono::seconds kPatience{60};

class Dialog {
public:
    // Those on the screen now, the frontmost first.
    static std::vector<Dialog> All();
    // The first one whose Text() contains `text`, as soon as there is one.
    static std::optional<Dialog> Await(const std::string& text = {}, std::chrono::milliseconds limit = kPatience);

    [[nodiscard]] HWND Window() const { return window_; }
    [[nodiscard]] DWORD ServerProcessId() const;
    // The title and all that can be read, a line for each text, without the marks of the access keys.
    [[nodiscard]] std::string Text() const;
    // It only tells the user to wait or to press the key's button, and goes away by itself.
    [[nodiscard]] bool IsNotice() const;
    [[nodiscard]] bool Has(Field field) const;
    [[nodiscard]] bool Has(DialogButton button) const;
    [[nodiscard]] bool IsMasked(Field field) const;
    // The id of the control that has the keyboard; 0 when the window itself has it.
    [[nodiscard]] int Focus() const;
    // The id of the button that Enter presses, as it is drawn; 0 when none is.
    [[nodiscard]] int DefaultButton() const;
    // Whether some of the field's text is selected, as typing would replace it.
    [[nodiscard]] bool HasSelection(Field field) const;
    // Whether the field shows a horizontal scroll bar, behind which some of its text is hidden.
    [[nodiscard]] bool Scrolls(Field field) const;

    // Replaces the field's contents, one character at a time.
    void Type(Field field, const std::string& text) const;
    // Selects a row of the list of keys.
    void Choose(size_t row) const;
    void Press(DialogButton button) const;
    // VK_RETURN, VK_ESCAPE, VK_SPACE, VK_TAB ...: pressed and let go.
    void PressKey(UINT key) const;
    // The close box of its title bar.
    void PressCloseBox() const;

    [[nodiscard]] bool IsOpen() const;
    // NOLINTNEXTLINE(modernize-use-nodiscard): also called just to wait
    bool AwaitClosed(std::chrono::milliseconds limit = kPatience) const;

private:
    explicit Dialog(HWND window) : window_(window) {}
    [[nodiscard]] HWND Control(int id) const { return GetDlgItem(window_, id); }
    [[nodiscard]] HWND FocusedControl() const;

    HWND window_;
};

}  // namespace sim
