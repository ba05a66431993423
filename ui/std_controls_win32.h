// The system's own controls (labels, edit fields, buttons, lists), created
// from one small argument struct with defaults.  Positions and sizes are at
// 96 dots per inch and scaled to the screen.
#pragma once

#include <windows.h>

#include <string>

struct WidgetArgs {
    int id = 0;  // control ID, reported in WM_COMMAND
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    const wchar_t* text = L"";
    DWORD style = 0;  // added to the kind's own styles
    HFONT font = nullptr;
};

HWND CreateLabel(HWND parent, const WidgetArgs& args);
// Single-line edit field; `style` may add ES_PASSWORD, ES_READONLY, ...
HWND CreateEdit(HWND parent, const WidgetArgs& args);
// Multi-line edit field with a vertical scroll bar (ES_READONLY for views).
HWND CreateMemo(HWND parent, const WidgetArgs& args);
HWND CreateButton(HWND parent, const WidgetArgs& args);
// Drop-down list whose items are chosen, not typed.
HWND CreateDropList(HWND parent, const WidgetArgs& args);

std::wstring GetText(HWND control);
void SetText(HWND control, const std::wstring& text);
