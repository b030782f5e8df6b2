// The system's fonts and the screen's scale, from which every size in a dialog follows.
#pragma once

#include <string>

#include "common/guard.h"
#include "common/os/win32.h"

class Look : NonCopyable {
public:
    Look();

    // From pixels at 96 DPI to those of this screen.
    [[nodiscard]] int Scale(int pixels) const { return MulDiv(pixels, dpi_, USER_DEFAULT_SCREEN_DPI); }
    [[nodiscard]] HFONT Body() const { return body_.get(); }
    [[nodiscard]] HFONT Heading() const { return heading_.get(); }
    [[nodiscard]] int LineHeight() const { return Measure(u"M", Body(), 0).cy; }

    // The room that a text takes when it is wrapped at `width`; 0 keeps it on one line.
    [[nodiscard]] static SIZE Measure(const std::u16string& text, HFONT font, int width);

private:
    using Font = Owned<std::remove_pointer_t<HFONT>, DeleteObject>;

    int dpi_;
    Font body_;
    Font heading_;
};
