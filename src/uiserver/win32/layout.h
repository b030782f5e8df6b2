// Makes the controls of a form, top to bottom, which is also their tab order. Every height is measured from the text,
// so that no language and no font is clipped.
#pragma once

#include "uiserver/core/form.h"
#include "uiserver/win32/look.h"

// Beside FieldId and the system's ids of buttons. They do not change either.
enum ControlId : int {
    kNoId = -1,
    kChoiceList = 110,
    kTransactionText = 111,
    kProgressBar = 120,
    kCountdownText = 121,
    kHeadingText = 130,
    kComplaintText = 131,
    kFewTriesText = 132,
};

// The program's icon, in resources.rc.
inline constexpr WORD kKeyIconId = 1;

struct FormLayout {
    SIZE client;
    int footerTop;  // the buttons stand on a strip of their own
};

FormLayout LayOutForm(HWND dialog, const Form& form, const Look& look);

inline int AcceptButtonOf(const Form& form) {
    return form.acceptMeans == UI_PROMPT_RETRY ? IDRETRY : IDOK;
}

// 0 for a notice, where Enter presses nothing.
inline int DefaultButtonOf(const Form& form) {
    if (form.cancelByDefault && !form.cancel.empty()) return IDCANCEL;
    return form.accept.empty() ? 0 : AcceptButtonOf(form);
}
