#include "std_controls_win32.h"

#include "app_win32.h"

namespace {

HWND Make(HWND parent, const wchar_t* cls, DWORD exStyle, DWORD style, const WidgetArgs& a) {
    HWND h = CreateWindowExW(exStyle, cls, a.text, WS_CHILD | WS_VISIBLE | style | a.style, Application.Scale(a.x),
                             Application.Scale(a.y), Application.Scale(a.width), Application.Scale(a.height), parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(a.id)), Application.Instance(), nullptr);
    if (h && a.font) {
        SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(a.font), FALSE);
    }
    return h;
}

}  // namespace

HWND CreateLabel(HWND parent, const WidgetArgs& args) {
    return Make(parent, L"STATIC", 0, SS_LEFT | SS_NOPREFIX, args);
}

HWND CreateEdit(HWND parent, const WidgetArgs& args) {
    return Make(parent, L"EDIT", WS_EX_CLIENTEDGE, WS_TABSTOP | ES_AUTOHSCROLL, args);
}

HWND CreateMemo(HWND parent, const WidgetArgs& args) {
    return Make(parent, L"EDIT", WS_EX_CLIENTEDGE, WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL, args);
}

HWND CreateButton(HWND parent, const WidgetArgs& args) {
    return Make(parent, L"BUTTON", 0, WS_TABSTOP | BS_PUSHBUTTON, args);
}

HWND CreateDropList(HWND parent, const WidgetArgs& args) {
    // The height given is that of the closed box; the list drops below it.
    WidgetArgs a = args;
    a.height = args.height * 10;
    return Make(parent, L"COMBOBOX", 0, WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, a);
}

std::wstring GetText(HWND control) {
    const int n = GetWindowTextLengthW(control);
    std::wstring s(static_cast<size_t>(n) + 1, L'\0');
    const int got = GetWindowTextW(control, s.data(), n + 1);
    s.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return s;
}

void SetText(HWND control, const std::wstring& text) {
    SetWindowTextW(control, text.c_str());
}
