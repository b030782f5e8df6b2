#include "ui/desktop.h"

#include <utility>

#include "common/text.h"

namespace {

constexpr ACCESS_MASK kDesktopAccess = STANDARD_RIGHTS_REQUIRED | DESKTOP_READOBJECTS | DESKTOP_CREATEWINDOW |
                                       DESKTOP_HOOKCONTROL | DESKTOP_ENUMERATE | DESKTOP_SWITCHDESKTOP;

}  // namespace

void UIDesktopSetName(const char16_t* name, UIDesktopContext* ctx) {
    if (name && std::u16string_view(name).size() <= std::size(ctx->name)) KvStrCpyW(ctx->name, Size32(ctx->name), name);
}

bool UIDesktopOpenOrCreate(UIDesktopContext* ctx) {
    if (ctx->name[0] == 0) return false;
    if (!ctx->handle) ctx->handle = OpenDesktopW(AsWide(ctx->name), 0, FALSE, kDesktopAccess);
    if (!ctx->handle) ctx->handle = CreateDesktopW(AsWide(ctx->name), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    return ctx->handle != nullptr;
}

void UIDesktopClose(UIDesktopContext* ctx) {
    if (ctx->handle) CloseDesktop(std::exchange(ctx->handle, nullptr));
}
