// The window in front of which the server shows its dialog.
#pragma once

#include "common/os/win32.h"
#include "ui/records.h"

// A responsive window of this process or, failing that, of its nearest ancestor that has one, but never the shell's.
bool UIFindParentWindow(HWND* out);

inline HWND UIParentWindowOf(const UICommandRecord& rec) {
    return static_cast<HWND>(LongToHandle(static_cast<LONG>(rec.parentWindow)));
}
