// A top-level window object of the programs' family (the launcher's main form
// and the key tools' forms): a cream client area unless the form asks for
// another, the launcher's navy Tahoma for headings, system controls on it,
// and commands bound to control IDs.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <string>

#include "controls_win32.h"
#include "handles_win32.h"

struct FormArgs {
    const wchar_t* className = L"TForm";
    const wchar_t* caption = L"";
    int clientWidth = 400;  // at 96 dots per inch
    int clientHeight = 300;
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    DWORD exStyle = 0;
    HWND owner = nullptr;
    const wchar_t* icon = L"MAINICON";  // icon resource of the program, if it has one
    COLORREF background = kCream;       // of the client area and of static controls on it
};

class TForm {
public:
    TForm() = default;
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;
    virtual ~TForm();

    bool Create(const FormArgs& args);
    void Show(int command = SW_SHOWNORMAL);
    HWND Handle() const { return hwnd_; }

    // Runs `action` when the control `id` reports `code` (a click by default).
    void OnCommand(int id, std::function<void()> action, WORD code = BN_CLICKED);

    // Fonts every form of the program shares: body text, headings, hex views.
    HFONT TextFont() const { return textFont_.Get(); }
    HFONT HeadingFont() const { return headingFont_.Get(); }
    HFONT FixedFont() const { return fixedFont_.Get(); }

    // Labels take the heading font and navy; edits keep the system's colours.
    void MarkHeading(HWND label) { headings_[label] = true; }

protected:
    virtual LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp);
    // The close button: the main form ends the program.
    virtual void Closing();

    HWND hwnd_ = nullptr;

private:
    friend LRESULT CALLBACK ObjectWindowProc<TForm>(HWND, UINT, WPARAM, LPARAM);

    std::map<std::pair<int, WORD>, std::function<void()>> commands_;
    std::map<HWND, bool> headings_;
    COLORREF background_ = kCream;
    GdiObject<HBRUSH> backgroundBrush_;
    GdiObject<HFONT> textFont_;
    GdiObject<HFONT> headingFont_;
    GdiObject<HFONT> fixedFont_;
    UniqueIcon bigIcon_;
    UniqueIcon smallIcon_;
};

// A modal box asking for one line of text (a password when `password` is
// set).  True with the text when the user pressed OK; false on Cancel or
// when the program is ending.  The box's class is "TInputBox".
bool InputBox(HWND owner, const std::wstring& caption, const std::wstring& prompt, std::wstring* value, bool password);
