// The only log of the system: lines for a debugger. They name class and method, and never hold a payload.
#pragma once

// "%s" takes a wide text in the wide form.
void UIDebugPrintW(const wchar_t* format, ...);
[[gnu::format(printf, 1, 2)]] void UIDebugPrintA(const char* format, ...);
