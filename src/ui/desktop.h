// The private desktop. It is made and held while the UI is on, but no dialog is shown on it.
#pragma once

#include "common/os/win32.h"

struct UIDesktopContext {
    char16_t name[128];  // empty for no desktop
    HDESK handle;
};

// A name that is too long leaves the context as it was.
void UIDesktopSetName(const char16_t* name, UIDesktopContext* ctx);
// Whether the context holds a desktop afterwards.
bool UIDesktopOpenOrCreate(UIDesktopContext* ctx);
void UIDesktopClose(UIDesktopContext* ctx);
