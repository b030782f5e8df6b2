/*
 * Takes the screen's vertical DPI and the message font once, at construction, and derives both
 * fonts from that one record; measuring borrows the screen's device context and puts its font back
 * before release.
 */
#include "uiserver/win32/look.h"

namespace {

int ScreenDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

LOGFONTW MessageFont() {
    // Windows XP refuses the record with the field that Vista added.
    NONCLIENTMETRICSW metrics{.cbSize = offsetof(NONCLIENTMETRICSW, iPaddedBorderWidth)};
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0);
    return metrics.lfMessageFont;
}

}  // namespace

Look::Look() : dpi_(ScreenDpi()) {
    LOGFONTW font = MessageFont();
    body_.reset(CreateFontIndirectW(&font));
    font.lfHeight = MulDiv(font.lfHeight, 4, 3);  // 12 points to 9, as in the system's own task dialogs
    heading_.reset(CreateFontIndirectW(&font));
}

SIZE Look::Measure(const std::u16string& text, HFONT font, int width) {
    HDC screen = GetDC(nullptr);
    HGDIOBJ previous = SelectObject(screen, font);
    RECT bounds{0, 0, width, 0};
    const UINT wrapping = width == 0 ? DT_SINGLELINE : DT_WORDBREAK | DT_EDITCONTROL;
    // DT_CALCRECT draws nothing. Wrapped text grows downwards from the given width, while a single
    // line starts at width 0 and extends the right edge.
    DrawTextW(screen, AsWide(text.c_str()), -1, &bounds, DT_CALCRECT | DT_NOPREFIX | wrapping);
    SelectObject(screen, previous);
    ReleaseDC(nullptr, screen);
    return {bounds.right, bounds.bottom};
}
