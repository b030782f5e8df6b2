#include "ui/parent_window.h"

#include <algorithm>

#include "ui/process_tree.h"

namespace {

constexpr u32 kMaxAncestry = 5;
constexpr UINT kHungAfterMs = 500;

struct Search {
    u32 ancestry[kMaxAncestry] = {};
    u32 bestIndex = kMaxAncestry;  // only the processes before this one can still improve on `best`
    HWND best = nullptr;
};

u32 ProcessOf(HWND window) {
    DWORD pid = 0;
    if (window) GetWindowThreadProcessId(window, &pid);
    return pid;
}

bool IsOnScreen(HWND window) {
    RECT bounds;
    return IsWindowVisible(window) && GetWindowRect(window, &bounds) && !IsRectEmpty(&bounds);
}

BOOL CALLBACK UIFindAncestorWindowProc(HWND window, LPARAM context) {
    Search& search = *reinterpret_cast<Search*>(context);
    if (!IsOnScreen(window)) return TRUE;
    const std::span nearer(search.ancestry, search.bestIndex);
    if (const auto match = std::ranges::find(nearer, ProcessOf(window)); match != nearer.end()) {
        search.bestIndex = static_cast<u32>(match - nearer.begin());
        search.best = window;
    }
    return search.bestIndex != 0;
}

HWND TopWindowUnderCursor() {
    POINT cursor;
    if (!GetCursorPos(&cursor)) return nullptr;
    HWND window = WindowFromPoint(cursor);
    while (window && GetParent(window)) window = GetParent(window);
    return window;
}

// Of the windows of one process, the one that the user is most likely working in.
HWND PreferredWindowOf(u32 pid, HWND fallback) {
    for (HWND candidate : {GetActiveWindow(), GetForegroundWindow(), TopWindowUnderCursor()}) {
        if (ProcessOf(candidate) == pid) return candidate;
    }
    return fallback;
}

bool Responds(HWND window) {
    return SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_NOTIMEOUTIFNOTHUNG, kHungAfterMs,
                               nullptr) != 0;
}

}  // namespace

bool UIFindParentWindow(HWND* out) {
    *out = nullptr;
    Search search;
    UIGetProcessAncestry(GetCurrentProcessId(), search.ancestry, &search.bestIndex);
    EnumDesktopWindows(GetThreadDesktop(GetCurrentThreadId()), UIFindAncestorWindowProc,
                       reinterpret_cast<LPARAM>(&search));
    if (!search.best) return false;

    const u32 pid = search.ancestry[search.bestIndex];
    HWND choice = PreferredWindowOf(pid, search.best);
    if (UIIsShellProcess(pid) || !Responds(choice)) return false;
    *out = choice;
    return true;
}
