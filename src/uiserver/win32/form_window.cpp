#include "uiserver/win32/form_window.h"

#include <algorithm>

#include <commctrl.h>

#include "common/os/system.h"
#include "uiserver/core/texts.h"

namespace {

// Accessibility tools and the scripted user find the dialogs by their class.
constexpr wchar_t kWindowClass[] = L"KvTokenDialog";

constexpr COLORREF kHeadingColor = RGB(0x00, 0x33, 0x99);
constexpr COLORREF kAlarmColor = RGB(0xC4, 0x1E, 0x1E);

constexpr UINT_PTR kCountdownTimer = 1;
constexpr UINT kCountdownTickMs = 250;
constexpr u64 kMsPerSecond = 1000;
// The key has a clock of its own, and its verdict tells the caller more than ours. This is for a key that gives none.
constexpr u64 kKeyGraceMs = 5000;

// A frame without controls; the layout adds those.
struct alignas(DWORD) FrameTemplate {
    DLGTEMPLATE header{.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME};
    WORD menu = 0;
    std::array<wchar_t, std::size(kWindowClass)> windowClass = std::to_array(kWindowClass);
    WORD title = 0;
};

bool IsHighContrast() {
    HIGHCONTRASTW setting{.cbSize = sizeof(setting)};
    return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(setting), &setting, 0) &&
           (setting.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

COLORREF TextColorOf(int id) {
    if (!IsHighContrast() && id == kHeadingText) return kHeadingColor;
    if (!IsHighContrast() && (id == kComplaintText || id == kFewTriesText)) return kAlarmColor;
    return GetSysColor(COLOR_WINDOWTEXT);
}

SecretBytes ReadUtf8(HWND edit) {
    constexpr size_t kMaxBytesPerUnit = 3;
    std::vector<wchar_t, WipingAllocator<wchar_t>> wide(static_cast<size_t>(GetWindowTextLengthW(edit)) + 1);
    const int length = GetWindowTextW(edit, wide.data(), static_cast<int>(wide.size()));
    SecretBytes text(kMaxBytesPerUnit * wide.size());
    text.resize(
        static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, reinterpret_cast<char*>(text.data()),
                                                static_cast<int>(text.size()), nullptr, nullptr)));
    return text;
}

// Emptying an edit control leaves its text in its buffer; one of the same length is written over it.
void Wipe(HWND edit) {
    SetWindowTextW(edit, std::wstring(static_cast<size_t>(GetWindowTextLengthW(edit)), L' ').c_str());
    SetWindowTextW(edit, L"");
    SendMessageW(edit, EM_EMPTYUNDOBUFFER, 0, 0);
}

// Where a span of `size` starts that is centred between `from` and `to`, but kept between `min` and `max`.
int Centre(int size, int from, int to, int min, int max) {
    return std::max(min, std::min((from + to - size) / 2, max - size));
}

}  // namespace

bool FormWindow::RegisterWindowClass() {
    const INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    HINSTANCE program = GetModuleHandleW(nullptr);
    const WNDCLASSW windowClass{.lpfnWndProc = DefDlgProcW,
                                .cbWndExtra = DLGWINDOWEXTRA,
                                .hInstance = program,
                                .hIcon = LoadIcon(program, MAKEINTRESOURCE(kKeyIconId)),
                                .hCursor = LoadCursor(nullptr, IDC_ARROW),
                                .lpszClassName = kWindowClass};
    return RegisterClassW(&windowClass) != 0;
}

FormWindow::FormWindow(HWND owner) {
    const FrameTemplate frame;
    window_ = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), &frame.header, IsWindow(owner) ? owner : nullptr,
                                         DialogProc, reinterpret_cast<LPARAM>(this));
    ended_ = window_ == nullptr;
}

FormWindow::~FormWindow() {
    if (window_) DestroyWindow(window_);
}

void FormWindow::Show(Form form) {
    while (HWND control = GetWindow(window_, GW_CHILD)) DestroyWindow(control);
    form_ = std::move(form);
    SetWindowTextW(window_, AsWide(form_.title.c_str()));
    layout_ = LayOutForm(window_, form_, look_);
    SendMessageW(window_, DM_SETDEFID, static_cast<WPARAM>(DefaultButtonOf(form_)), 0);
    if (form_.notice && form_.cancel.empty()) EnableMenuItem(GetSystemMenu(window_, FALSE), SC_CLOSE, MF_GRAYED);

    KillTimer(window_, kCountdownTimer);
    if (form_.timeoutSec != 0) {
        deadlineMs_ = KvGetTickCountMs() + form_.timeoutSec * kMsPerSecond;
        SendDlgItemMessageW(window_, kProgressBar, PBM_SETRANGE32, 0, static_cast<LPARAM>(form_.timeoutSec));
        SetTimer(window_, kCountdownTimer, kCountdownTickMs, nullptr);
        CountDown();
    }

    Place();
    InvalidateRect(window_, nullptr, TRUE);
    // Not ShowWindow, whose first call in a process obeys whoever started the process.
    SetWindowPos(window_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    SetForegroundWindow(window_);
    FocusStart();
}

// The first field or list, else the default button. A notice has neither, and its only button would end what the
// customer is about to approve: there the keyboard may scroll the transaction, or stays with the window.
HWND FormWindow::StartingControl() const {
    if (!form_.fields.empty()) return ControlOf(form_.fields.front());
    if (!form_.choices.empty()) return GetDlgItem(window_, kChoiceList);
    if (form_.notice) return GetDlgItem(window_, kTransactionText);
    return GetDlgItem(window_, DefaultButtonOf(form_));
}

void FormWindow::FocusStart() const {
    HWND start = StartingControl();
    SetFocus(start ? start : window_);
}

void FormWindow::Hide() {
    if (!window_) return;
    SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_HIDEWINDOW);
    for (const FormField& field : form_.fields) Wipe(ControlOf(field));
}

INT_PTR CALLBACK FormWindow::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        return FALSE;
    }
    auto* self = reinterpret_cast<FormWindow*>(GetWindowLongPtrW(window, DWLP_USER));
    if (!self) return FALSE;
    // No exception may pass through the system's frames.
    return static_cast<INT_PTR>(
        CatchNoMemory(FALSE, [&] { return static_cast<u32>(self->OnMessage(message, wParam, lParam)); }));
}

INT_PTR FormWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND: OnCommand(LOWORD(wParam), HIWORD(wParam)); return TRUE;
        case WM_TIMER: CountDown(); return TRUE;
        case WM_SETFOCUS:  // in place of the dialog manager's choice, the first control that takes the keyboard
            FocusStart();
            return TRUE;
        case WM_ERASEBKGND:
            PaintBackground(reinterpret_cast<HDC>(wParam));
            SetWindowLongPtrW(window_, DWLP_MSGRESULT, TRUE);
            return TRUE;
        case WM_CTLCOLORSTATIC:
            SetTextColor(reinterpret_cast<HDC>(wParam), TextColorOf(GetDlgCtrlID(reinterpret_cast<HWND>(lParam))));
            SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
            return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_WINDOW));
        case WM_DESTROY:  // perhaps with its owner
            End(UI_STATUS_ENDED);
            window_ = nullptr;
            return TRUE;
        default: return FALSE;
    }
}

void FormWindow::OnCommand(int id, UINT notification) {
    if (id == IDCANCEL) {
        // Escape and the close box too, which also dismiss a message that has no Cancel button.
        if (!form_.notice || !form_.cancel.empty()) End(UI_STATUS_CANCELLED);
    } else if (id == AcceptButtonOf(form_) || (id == kChoiceList && notification == LBN_DBLCLK)) {
        if (!form_.accept.empty()) Accept();
    } else if (notification == EN_CHANGE) {
        SetDlgItemTextW(window_, kComplaintText, L"");
    }
}

void FormWindow::Accept() {
    if (ended_) return;
    FormEntries entries;
    for (const FormField& field : form_.fields) entries[field.id] = ReadUtf8(ControlOf(field));
    if (const FormField* faulty = FindFaultyField(form_, entries)) return Complain(*faulty);
    if (!form_.choices.empty()) {
        reply_.choice = static_cast<size_t>(SendDlgItemMessageW(window_, kChoiceList, LB_GETCURSEL, 0, 0));
        if (reply_.choice >= form_.choices.size()) return;
    }
    reply_.entries = std::move(entries);
    End(UI_STATUS_DONE);
}

void FormWindow::Complain(const FormField& field) const {
    SetDlgItemTextW(window_, kComplaintText, AsWide(field.complaint.c_str()));
    SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(ControlOf(field)), TRUE);
    NotifyWinEvent(EVENT_SYSTEM_ALERT, GetDlgItem(window_, kComplaintText), OBJID_CLIENT, CHILDID_SELF);
}

void FormWindow::CountDown() {
    if (form_.timeoutSec == 0) return;
    const u64 now = KvGetTickCountMs();
    if (now >= deadlineMs_ + kKeyGraceMs) return End(UI_STATUS_ENDED);
    const auto seconds =
        static_cast<u32>(now < deadlineMs_ ? (deadlineMs_ - now + kMsPerSecond - 1) / kMsPerSecond : 0);
    // The bar keeps the second that is on show, so that the text does not flicker at every tick.
    if (SendDlgItemMessageW(window_, kProgressBar, PBM_SETPOS, seconds, 0) == static_cast<LRESULT>(seconds)) return;
    SetDlgItemTextW(window_, kCountdownText, AsWide(FillIn(form_.countdown, MinutesAndSeconds(seconds)).c_str()));
}

void FormWindow::PaintBackground(HDC canvas) const {
    const RECT content{0, 0, layout_.client.cx, layout_.footerTop};
    const RECT footer{0, layout_.footerTop, layout_.client.cx, layout_.client.cy};
    const RECT rule{0, layout_.footerTop, layout_.client.cx, layout_.footerTop + 1};
    FillRect(canvas, &content, GetSysColorBrush(COLOR_WINDOW));
    FillRect(canvas, &footer, GetSysColorBrush(COLOR_BTNFACE));
    FillRect(canvas, &rule, GetSysColorBrush(COLOR_3DLIGHT));
}

// Over the owner, or in the middle of the screen; an open window stays where the user has put it.
void FormWindow::Place() const {
    RECT frame{0, 0, layout_.client.cx, layout_.client.cy};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(window_, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(window_, GWL_EXSTYLE)));
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;

    HWND anchor = IsWindowVisible(window_) ? window_ : GetWindow(window_, GW_OWNER);
    MONITORINFO monitor{.cbSize = sizeof(monitor)};
    GetMonitorInfoW(MonitorFromWindow(anchor, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    RECT over = work;
    if (anchor && !IsIconic(anchor)) GetWindowRect(anchor, &over);
    SetWindowPos(window_, nullptr, Centre(width, over.left, over.right, work.left, work.right),
                 Centre(height, over.top, over.bottom, work.top, work.bottom), width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void FormWindow::End(UIStatus status) {
    if (std::exchange(ended_, true)) return;
    reply_.status = status;
    Hide();
}
