#include "uiserver/win32/layout.h"

#include <algorithm>

#include <commctrl.h>

namespace {

// In pixels at 96 DPI, after Microsoft's layout guidelines.
constexpr int kMargin = 16;
constexpr int kIconSize = 32;
constexpr int kIconGap = 12;
constexpr int kParagraphGap = 10;
constexpr int kLabelGap = 3;
constexpr int kControlPadding = 9;  // around the text of a field or button, both sides together
constexpr int kProgressHeight = 10;
constexpr int kFooterPadding = 10;
constexpr int kButtonGap = 7;

// In lines of text, so that the proportions hold when the user has chosen a larger font.
constexpr int kColumnWidth = 26;
constexpr int kButtonWidth = 6;
constexpr int kMinListHeight = 3;
constexpr int kMaxListHeight = 12;

// How much narrower than the column a paragraph may wrap, so that a sentence keeps its last word company.
constexpr int kNarrowestParagraphPercent = 80;
constexpr int kNarrowingStep = 4;
constexpr char16_t kIdeographicFullStop = u'\u3002';
constexpr char16_t kFullwidthComma = u'\uFF0C';
constexpr char16_t kFirstIdeograph = 0x2E80;  // CJK radicals, punctuation and ideographs lie above

// Chinese breaks between any two characters, English between words. A break just before the last character of a
// Chinese sentence, or before the last word of an English text, leaves it alone at the head of a line with its full
// stop, and one just after the first character of a Chinese clause leaves that alone at the end of a line: both read
// like a fault.
bool StrandsAWord(std::u16string_view text, HFONT font, int width) {
    const auto height = [&](std::u16string_view part) { return Look::Measure(std::u16string(part), font, width).cy; };
    for (size_t stop = 1; stop < text.size(); ++stop) {
        const bool chinese = text[stop] == kIdeographicFullStop && text[stop - 1] >= kFirstIdeograph;
        const bool english = text[stop] == u'.' && stop + 1 == text.size();
        if (!chinese && !english) continue;
        const size_t space = text.rfind(u' ', stop);
        const size_t lastWord = chinese ? stop - 1 : space == std::u16string_view::npos ? 0 : space;
        const std::u16string_view before = text.substr(0, lastWord);
        if (!before.empty() && height(before) < height(text.substr(0, stop + 1))) return true;
    }
    for (size_t comma = 0; comma + 2 < text.size(); ++comma) {
        const bool clause =
            text[comma] == kFullwidthComma && text[comma + 1] >= kFirstIdeograph && text[comma + 2] >= kFirstIdeograph;
        if (clause && height(text.substr(0, comma + 2)) < height(text.substr(0, comma + 3))) return true;
    }
    return false;
}

HICON IconOf(FormIcon icon) {
    switch (icon) {
        case FormIcon::Information: return LoadIcon(nullptr, IDI_INFORMATION);
        case FormIcon::Warning: return LoadIcon(nullptr, IDI_WARNING);
        case FormIcon::Error: return LoadIcon(nullptr, IDI_ERROR);
        default: return LoadIcon(GetModuleHandleW(nullptr), MAKEINTRESOURCE(kKeyIconId));
    }
}

// The dialog manager selects all the text of an edit control that it gives the keyboard to. Selected, a transaction
// would look like something to act on.
LRESULT CALLBACK NeverSelectedByTheDialog(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR /*id*/,
                                          DWORD_PTR /*data*/) {
    const LRESULT result = DefSubclassProc(edit, message, wParam, lParam);
    return message == WM_GETDLGCODE ? result & ~static_cast<LRESULT>(DLGC_HASSETSEL) : result;
}

class Layout {
public:
    Layout(HWND dialog, const Look& look)
        : dialog_(dialog),
          look_(look),
          line_(look.LineHeight()),
          left_(look.Scale(kMargin + kIconSize + kIconGap)),
          width_(kColumnWidth * line_),
          y_(look.Scale(kMargin)) {}

    FormLayout Build(const Form& form) {
        WidenForChoices(form.choices);
        Icon(form.icon);
        Paragraph(form.heading, kHeadingText, kParagraphGap, look_.Heading());
        Paragraph(form.message, kNoId, kParagraphGap);
        Paragraph(form.keyName, kNoId, form.triesLeft.empty() ? kParagraphGap : kLabelGap);
        Paragraph(form.triesLeft, form.fewTriesLeft ? kFewTriesText : kNoId, kParagraphGap);
        if (!form.fields.empty()) Fields(form.fields);
        if (!form.choices.empty()) Choices(form);
        if (!form.transaction.empty()) Transaction(form);
        if (form.notice) Progress(form.timeoutSec != 0);

        const int footerTop = std::max(y_, look_.Scale(kMargin + kIconSize + kParagraphGap)) + look_.Scale(kLabelGap);
        y_ = footerTop;
        Buttons(form);
        return {{left_ + width_ + look_.Scale(kMargin), y_}, footerTop};
    }

private:
    struct Box {
        int x, y, width, height;
    };

    HWND Create(const wchar_t* kind, const std::u16string& text, int id, DWORD style, Box box) const {
        // Whatever takes the keyboard, but a button, sits in a frame.
        const bool framed = (style & WS_TABSTOP) != 0 && std::wstring_view(kind) != WC_BUTTONW;
        HWND control = CreateWindowExW(framed ? WS_EX_CLIENTEDGE : 0, kind, AsWide(text.c_str()),
                                       WS_CHILD | WS_VISIBLE | style, box.x, box.y, box.width, box.height, dialog_,
                                       reinterpret_cast<HMENU>(id), nullptr, nullptr);
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(look_.Body()), FALSE);
        return control;
    }

    // The next row of the column, and the gap below it.
    Box Row(int height, int gap) {
        const Box box{left_, y_, width_, height};
        y_ += height + look_.Scale(gap);
        return box;
    }

    [[nodiscard]] int HeightOf(const std::u16string& text) const {
        return Look::Measure(text, look_.Body(), width_).cy;
    }
    [[nodiscard]] int ControlHeight(int textHeight) const { return textHeight + look_.Scale(kControlPadding); }
    [[nodiscard]] int ListHeight(int textHeight) const {
        return ControlHeight(std::clamp(textHeight, kMinListHeight * line_, kMaxListHeight * line_));
    }

    void Icon(FormIcon icon) const {
        const int size = look_.Scale(kIconSize);
        HWND control = Create(WC_STATICW, {}, kNoId, SS_ICON, {look_.Scale(kMargin), y_, size, size});
        SendMessageW(control, STM_SETICON, reinterpret_cast<WPARAM>(IconOf(icon)), 0);
    }

    void Paragraph(const std::u16string& text, int id, int gap, HFONT font = nullptr) {
        if (text.empty()) return;
        if (!font) font = look_.Body();
        const int width = WidthKeepingWordsInCompany(text, font);
        Box box = Row(Look::Measure(text, font, width).cy, gap);
        box.width = width;
        HWND control = Create(WC_STATICW, text, id, SS_NOPREFIX | SS_EDITCONTROL, box);
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }

    // The column's width, or where that strands a word, the widest a little narrower that does not.
    [[nodiscard]] int WidthKeepingWordsInCompany(const std::u16string& text, HFONT font) const {
        const int narrowest = width_ * kNarrowestParagraphPercent / 100;
        for (int width = width_; width >= narrowest; width -= look_.Scale(kNarrowingStep)) {
            if (!StrandsAWord(text, font, width)) return width;
        }
        return width_;
    }

    // Its access key leads to the control that follows, and screen readers take it for that control's name.
    void Label(const std::u16string& text) { Create(WC_STATICW, text, kNoId, 0, Row(HeightOf(text), kLabelGap)); }

    void Fields(const std::vector<FormField>& fields) {
        int complaintHeight = 0;
        for (const FormField& field : fields) {
            Label(field.label);
            const DWORD style = WS_TABSTOP | ES_AUTOHSCROLL | (field.IsMasked() ? ES_PASSWORD : 0);
            const Box box = Row(ControlHeight(line_), &field == &fields.back() ? kLabelGap : kParagraphGap);
            SendMessageW(Create(WC_EDITW, {}, static_cast<int>(field.id), style, box), EM_LIMITTEXT, field.limits.max,
                         0);
            complaintHeight = std::max(complaintHeight, HeightOf(field.complaint));
        }
        Create(WC_STATICW, {}, kComplaintText, SS_NOPREFIX | SS_EDITCONTROL, Row(complaintHeight, kLabelGap));
    }

    // A key's name is what tells it from the others, so the column takes the widest one whole, as far as the screen
    // allows.
    void WidenForChoices(const std::vector<std::u16string>& choices) {
        LONG widest = 0;
        for (const std::u16string& choice : choices)
            widest = std::max(widest, Look::Measure(choice, look_.Body(), 0).cx);
        const int needed = widest + GetSystemMetrics(SM_CXVSCROLL) + 2 * look_.Scale(kControlPadding);
        const int room = GetSystemMetrics(SM_CXFULLSCREEN) - left_ - 2 * look_.Scale(kMargin);
        width_ = std::max(width_, std::min(needed, room));
    }

    void Choices(const Form& form) {
        Label(form.listLabel);
        const DWORD style = WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT;
        const int rows = static_cast<int>(form.choices.size());
        HWND list = Create(WC_LISTBOXW, {}, kChoiceList, style, Row(ListHeight(rows * line_), kParagraphGap));
        for (const std::u16string& choice : form.choices) {
            SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(choice.c_str()));
        }
        SendMessageW(list, LB_SETCURSEL, 0, 0);
    }

    void Transaction(const Form& form) {
        Label(form.listLabel);
        std::u16string text;
        for (const std::u16string& line : form.transaction) text += (text.empty() ? u"" : u"\r\n") + line;
        const int textWidth = width_ - GetSystemMetrics(SM_CXVSCROLL) - 2 * look_.Scale(kControlPadding);
        const int textHeight = Look::Measure(text, look_.Body(), textWidth).cy;
        const DWORD scrolling = textHeight > kMaxListHeight * line_ ? WS_VSCROLL : 0;
        HWND box = Create(WC_EDITW, text, kTransactionText, WS_TABSTOP | ES_MULTILINE | ES_READONLY | scrolling,
                          Row(ListHeight(textHeight), kParagraphGap));
        SetWindowSubclass(box, NeverSelectedByTheDialog, 0, 0);
        SendMessageW(box, EM_SETSEL, 0, 0);
    }

    void Progress(bool countsDown) {
        if (countsDown) Create(WC_STATICW, {}, kCountdownText, SS_NOPREFIX, Row(line_, kLabelGap));
        HWND bar = Create(PROGRESS_CLASSW, {}, kProgressBar, countsDown ? PBS_SMOOTH : PBS_MARQUEE,
                          Row(look_.Scale(kProgressHeight), kParagraphGap));
        if (!countsDown) SendMessageW(bar, PBM_SETMARQUEE, TRUE, 0);
    }

    [[nodiscard]] int ButtonWidth(const std::u16string& caption) const {
        if (caption.empty()) return 0;
        return std::max<int>(kButtonWidth * line_, Look::Measure(caption, look_.Body(), 0).cx + 2 * line_);
    }

    void Buttons(const Form& form) {
        if (form.accept.empty() && form.cancel.empty()) return;
        y_ += look_.Scale(kFooterPadding);
        const Box row = Row(ControlHeight(line_), kFooterPadding);
        const int acceptWidth = ButtonWidth(form.accept);
        const int cancelWidth = ButtonWidth(form.cancel);
        const int cancelLeft = row.x + row.width - cancelWidth;
        const int acceptLeft = cancelLeft - (cancelWidth != 0 ? look_.Scale(kButtonGap) : 0) - acceptWidth;
        const auto kindOf = [&](int id) -> DWORD { return id == DefaultButtonOf(form) ? BS_DEFPUSHBUTTON : 0; };
        if (acceptWidth != 0) {
            const int id = AcceptButtonOf(form);
            Create(WC_BUTTONW, form.accept, id, WS_TABSTOP | WS_GROUP | kindOf(id),
                   {acceptLeft, row.y, acceptWidth, row.height});
        }
        if (cancelWidth != 0) {
            Create(WC_BUTTONW, form.cancel, IDCANCEL, WS_TABSTOP | (acceptWidth == 0 ? WS_GROUP : 0) | kindOf(IDCANCEL),
                   {cancelLeft, row.y, cancelWidth, row.height});
        }
    }

    HWND dialog_;
    const Look& look_;
    int line_;
    int left_;
    int width_;
    int y_;
};

}  // namespace

FormLayout LayOutForm(HWND dialog, const Form& form, const Look& look) {
    return Layout(dialog, look).Build(form);
}
