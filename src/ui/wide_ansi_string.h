// One text in both of the forms that Windows takes.
#pragma once

#include <string>

#include "common/os/system.h"
#include "common/os/win32.h"

// Empty when the system lacks the code page.
inline std::u16string Widen(std::string_view text, UINT codePage) {
    std::u16string wide(text.size(), 0);
    const int size = static_cast<int>(text.size());
    wide.resize(static_cast<size_t>(MultiByteToWideChar(codePage, 0, text.data(), size, AsWide(wide.data()), size)));
    return wide;
}

class UIWideAnsiString {
public:
    UIWideAnsiString() = default;

    // A form that cannot be had is empty.
    explicit UIWideAnsiString(std::u16string_view wide) : wide_(wide), ansi_(kMaxBytesPerUnit * wide.size() + 1, 0) {
        ansi_.resize(KvWideToAnsi(wide_.c_str(), ansi_.data(), Size32(ansi_)) ? ansi_.find('\0') : 0);
    }
    explicit UIWideAnsiString(std::string_view ansi) : wide_(Widen(ansi, CP_ACP)), ansi_(ansi) {}

    [[nodiscard]] const std::u16string& Wide() const { return wide_; }
    [[nodiscard]] const std::string& Ansi() const { return ansi_; }

private:
    static constexpr size_t kMaxBytesPerUnit = 4;

    std::u16string wide_;
    std::string ansi_;
};
