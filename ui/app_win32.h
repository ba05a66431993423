// The application object: its own hidden window, the message loop, the
// terminate request that every nested wait honours, the screen scale, and the
// program's message boxes.
#pragma once

#include <windows.h>

#include <string>

class TApplication {
public:
    // title: the program's name, the caption of its message boxes.
    bool Initialize(HINSTANCE instance, const wchar_t* title);
    void Destroy();

    HINSTANCE Instance() const { return instance_; }
    // The application's own window; never shown.  Owner of windows the shell
    // may show for tools it starts.
    HWND Handle() const { return handle_; }
    const wchar_t* Title() const { return title_.c_str(); }

    // Sizes are designed at 96 dots per inch.
    int Scale(int px96) const { return MulDiv(px96, dpi_, 96); }

    // Dispatches every waiting message of this thread, then returns.
    void ProcessMessages();
    // Processes messages until the process ends or Terminate is called,
    // sleeping in between: the window stays usable and the CPU idle.
    void WaitForProcess(HANDLE process);
    // Runs until Terminate is called.  Keyboard input for `dialog` (Tab,
    // Enter, Escape) is handled as in a dialog box when it is set.
    void Run(HWND dialog = nullptr);

    // A modal message box captioned with the program's title.
    int ShowMessage(HWND owner, const std::wstring& text, UINT flags) const;

    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }

private:
    static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

    HINSTANCE instance_ = nullptr;
    std::wstring title_;
    HWND dialog_ = nullptr;
    HWND handle_ = nullptr;
    int dpi_ = 96;
    bool terminated_ = false;
};

extern TApplication Application;

// The running program's full path; empty when the system cannot tell.
std::wstring ProgramPath();
