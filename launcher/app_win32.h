// The application object: its own hidden window, the message loop, the
// terminate request that every nested wait honours, and the screen scale.
#pragma once

#include <windows.h>

class TApplication {
public:
    bool Initialize(HINSTANCE instance);
    void Destroy();

    HINSTANCE Instance() const { return instance_; }
    // The application's own window; never shown.  Owner of windows the shell
    // may show for tools it starts.
    HWND Handle() const { return handle_; }
    const wchar_t* Title() const { return L"TessarilRMX"; }

    // Sizes are designed at 96 dots per inch.
    int Scale(int px96) const { return MulDiv(px96, dpi_, 96); }

    // Dispatches every waiting message of this thread, then returns.
    void ProcessMessages();
    // Processes messages until the process ends or Terminate is called,
    // sleeping in between: the window stays usable and the CPU idle.
    void WaitForProcess(HANDLE process);
    // Runs until Terminate is called.
    void Run();

    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }

private:
    static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

    HINSTANCE instance_ = nullptr;
    HWND handle_ = nullptr;
    int dpi_ = 96;
    bool terminated_ = false;
};

extern TApplication Application;
