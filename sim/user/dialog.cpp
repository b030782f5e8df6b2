/*
 * Finds the windows of one window class and reads and works their controls from outside. A Dialog
 * holds nothing but the window handle and looks up its controls anew at each call, so the window
 * may vanish between two calls; its texts then read as empty. Reading, typing and pressing buttons
 * go through Send, which waits for the answer up to a limit. Keys and the close box are posted and
 * return at once, so their effect has to be awaited.
 */
#include "sim/user/dialog.h"

#include <algorithm>

namespace sim {
namespace {

using std::chrono::milliseconds;

constexpr wchar_t kDialogClass[] = L"KvTokenDialog";
constexpr int kProgressBar = 120;
constexpr DWORD kGlanceMs = 20;

// The condition is tried before the clock is read, so even a limit of zero gets one try.
template <class Condition>
bool WaitUntil(milliseconds limit, Condition condition) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        Sleep(kGlanceMs);
    }
    return true;
}

// 0 when the window has gone.
LRESULT Send(HWND window, UINT message, WPARAM wParam = 0, const void* lParam = nullptr) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, message, wParam, reinterpret_cast<LPARAM>(lParam), SMTO_NORMAL,
                        milliseconds(kPatience).count(), &result);
    return static_cast<LRESULT>(result);
}

std::string Narrow(const std::wstring& text) {
    // One UTF-16 unit needs at most three bytes in UTF-8, and a surrogate pair four for its two
    // units, so the text fits and is then cut to what was written.
    std::string narrow(3 * text.size(), '\0');
    narrow.resize(
        static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                                                static_cast<int>(narrow.size()), nullptr, nullptr)));
    return narrow;
}

std::wstring Widen(const std::string& text) {
    // UTF-8 never has fewer bytes than the same text has UTF-16 units.
    std::wstring wide(text.size(), L'\0');
    const int size = static_cast<int>(text.size());
    wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), size)));
    return wide;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, std::size(name));
    // Lower case, so that the comparisons with "edit" or "button" do not depend on how the class
    // name is spelled.
    return CharLowerW(name);
}

bool HasStyle(HWND window, LONG style) {
    return (GetWindowLongW(window, GWL_STYLE) & style) != 0;
}

std::wstring TextOf(HWND window) {
    // WM_GETTEXT wants a size that includes the terminator but answers without it: "abc" has
    // length 3, needs room for 4 and is cut back to 3.
    std::wstring text(static_cast<size_t>(Send(window, WM_GETTEXTLENGTH)) + 1, L'\0');
    text.resize(static_cast<size_t>(Send(window, WM_GETTEXT, text.size(), text.data())));
    return text;
}

std::wstring RowsOf(HWND list) {
    std::wstring rows;
    const LRESULT count = Send(list, LB_GETCOUNT);
    // The comparison is signed so that LB_ERR, which is negative, gives no rows.
    for (WPARAM row = 0; static_cast<LRESULT>(row) < count; ++row) {
        std::wstring text(static_cast<size_t>(Send(list, LB_GETTEXTLEN, row)) + 1, L'\0');
        Send(list, LB_GETTEXT, row, text.data());
        // The line break takes the place of the terminator: a row of 5 characters adds 6.
        text.back() = L'\n';
        rows += text;
    }
    return rows;
}

// What the eye gets from a control.
std::wstring Read(HWND control) {
    const std::wstring kind = ClassOf(control);
    if (kind == L"listbox") return RowsOf(control);
    if (kind == L"edit" && HasStyle(control, ES_PASSWORD)) return {};
    std::wstring text = TextOf(control);
    // Multi-line fields break lines with CR LF; one line feed is left of each.
    std::erase(text, L'\r');
    // Only these controls take an ampersand as the mark of an access key: "&Cancel" reads
    // "Cancel". With SS_NOPREFIX it is plain text and stays.
    if (kind == L"button" || (kind == L"static" && !HasStyle(control, SS_NOPREFIX))) std::erase(text, L'&');
    return text.empty() ? text : text + L'\n';
}

}  // namespace

std::vector<Dialog> Dialog::All() {
    std::vector<Dialog> dialogs;
    // Each search goes on behind the window found last, and null starts at the front.
    for (HWND window = nullptr; (window = FindWindowExW(nullptr, window, kDialogClass, nullptr)) != nullptr;) {
        if (IsWindowVisible(window)) dialogs.push_back(Dialog(window));
    }
    return dialogs;
}

std::optional<Dialog> Dialog::Await(const std::string& text, milliseconds limit) {
    std::optional<Dialog> found;
    WaitUntil(limit, [&] {
        for (const Dialog& dialog : All()) {
            // IsOpen comes last because the dialog may go while its text is being read, which
            // takes several messages.
            if (!found && dialog.Text().find(text) != std::string::npos && dialog.IsOpen()) found = dialog;
        }
        return found.has_value();
    });
    return found;
}

DWORD Dialog::ServerProcessId() const {
    DWORD process = 0;
    GetWindowThreadProcessId(window_, &process);
    return process;
}

std::string Dialog::Text() const {
    std::wstring text = Read(window_);
    for (HWND control = GetWindow(window_, GW_CHILD); control; control = GetWindow(control, GW_HWNDNEXT)) {
        text += Read(control);
    }
    return Narrow(text);
}

bool Dialog::IsNotice() const {
    return Control(kProgressBar) != nullptr;
}

bool Dialog::Has(Field field) const {
    return Control(static_cast<int>(field)) != nullptr;
}

bool Dialog::Has(DialogButton button) const {
    return Control(static_cast<int>(button)) != nullptr;
}

bool Dialog::IsMasked(Field field) const {
    return HasStyle(Control(static_cast<int>(field)), ES_PASSWORD);
}

// The focus belongs to the thread that owns the window, so that thread is asked. Focus outside
// this dialog, or none, counts as the window itself.
HWND Dialog::FocusedControl() const {
    GUITHREADINFO input{.cbSize = sizeof(input)};
    GetGUIThreadInfo(GetWindowThreadProcessId(window_, nullptr), &input);
    return IsChild(window_, input.hwndFocus) ? input.hwndFocus : window_;
}

int Dialog::Focus() const {
    HWND control = FocusedControl();
    return control == window_ ? 0 : GetDlgCtrlID(control);
}

int Dialog::DefaultButton() const {
    for (HWND control = GetWindow(window_, GW_CHILD); control; control = GetWindow(control, GW_HWNDNEXT)) {
        // The button type is a number in the low bits, not a flag: BS_AUTOCHECKBOX is 3 and
        // contains the bit of BS_DEFPUSHBUTTON, which is 1. The class is checked too, as other
        // controls use these bits for other styles.
        const bool isDefault = (GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
        if (ClassOf(control) == L"button" && isDefault) return GetDlgCtrlID(control);
    }
    return 0;
}

bool Dialog::HasSelection(Field field) const {
    // The answer has the start in its low word and the end in its high word; equal ones are a mere
    // caret.
    const auto range = static_cast<DWORD>(Send(Control(static_cast<int>(field)), EM_GETSEL));
    return LOWORD(range) != HIWORD(range);
}

// The system keeps a window's own scroll bars from other processes, but not what makes a list show one.
bool Dialog::Scrolls(Field field) const {
    HWND list = Control(static_cast<int>(field));
    RECT client{};
    GetClientRect(list, &client);
    return HasStyle(list, WS_HSCROLL) && Send(list, LB_GETHORIZONTALEXTENT) > client.right;
}

void Dialog::Type(Field field, const std::string& text) const {
    HWND control = Control(static_cast<int>(field));
    Send(control, WM_SETTEXT, 0, L"");
    // WM_CHAR passes through the control's own length limit and digit filter as typing does;
    // WM_SETTEXT with the whole text would get round both.
    for (const wchar_t character : Widen(text)) Send(control, WM_CHAR, character);
}

void Dialog::Choose(size_t row) const {
    Send(Control(static_cast<int>(Field::KeyList)), LB_SETCURSEL, row);
}

void Dialog::Press(DialogButton button) const {
    // What a click ends in. The click itself is lost on a window that is not the active one.
    HWND control = Control(static_cast<int>(button));
    // A disabled button does nothing, as for a real user. Send returns once the server has handled
    // the command, so a caller may look right afterwards whether the dialog is still open.
    if (control && IsWindowEnabled(control)) Send(window_, WM_COMMAND, static_cast<WPARAM>(button), control);
}

void Dialog::PressKey(UINT key) const {
    // A button that has the keyboard is clicked when the space bar is let go.
    HWND control = FocusedControl();
    // Posted keys pass through the server's message loop, where a dialog's Tab, Enter and Escape
    // are handled; sent ones would skip it.
    PostMessageW(control, WM_KEYDOWN, key, 0);
    PostMessageW(control, WM_KEYUP, key, 0);
}

void Dialog::PressCloseBox() const {
    PostMessageW(window_, WM_SYSCOMMAND, SC_CLOSE, 0);
}

// A window that is hidden but not destroyed counts as closed, too.
bool Dialog::IsOpen() const {
    return IsWindowVisible(window_);
}

bool Dialog::AwaitClosed(milliseconds limit) const {
    return WaitUntil(limit, [this] { return !IsOpen(); });
}

}  // namespace sim
