#include "app_win32.h"

#include "handles_win32.h"

TApplication Application;

namespace {
constexpr wchar_t kClassName[] = L"TApplication";
}

LRESULT CALLBACK TApplication::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    return DefWindowProcW(hwnd, msg, wp, lp);
}

bool TApplication::Initialize(HINSTANCE instance, const wchar_t* title) {
    instance_ = instance;
    title_ = title;
    {
        ScreenDC screen;
        if (screen.Get()) {
            dpi_ = GetDeviceCaps(screen.Get(), LOGPIXELSY);
        }
        if (dpi_ < 96) {
            dpi_ = 96;
        }
    }
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WndProc;
    wc.hInstance = instance;
    wc.lpszClassName = kClassName;
    if (!RegisterClassExW(&wc)) {
        return false;
    }
    // A plain hidden top-level window rather than a message-only one: the
    // shell needs a real window to own the dialogs it may show.
    handle_ = CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, Title(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance,
                              nullptr);
    return handle_ != nullptr;
}

void TApplication::Destroy() {
    if (handle_) {
        DestroyWindow(handle_);
        handle_ = nullptr;
    }
}

void TApplication::ProcessMessages() {
    MSG msg;
    // Once the program is ending, input still queued (a click made just
    // before the close) must not start anything more.
    while (!terminated_ && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            terminated_ = true;
            break;
        }
        if (dialog_ && IsWindow(dialog_) && IsDialogMessageW(dialog_, &msg)) {
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void TApplication::WaitForProcess(HANDLE process) {
    for (;;) {
        ProcessMessages();
        if (terminated_) {
            return;
        }
        // The process object itself tells when it has ended; its exit code
        // cannot, since a tool may legitimately exit with STILL_ACTIVE (259).
        const DWORD r = MsgWaitForMultipleObjectsEx(1, &process, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (r != WAIT_OBJECT_0 + 1) {
            return;  // ended, or the handle cannot be waited on at all
        }
    }
}

void TApplication::Run(HWND dialog) {
    dialog_ = dialog;
    while (!terminated_) {
        ProcessMessages();
        if (!terminated_) {
            WaitMessage();
        }
    }
}

int TApplication::ShowMessage(HWND owner, const std::wstring& text, UINT flags) const {
    return MessageBoxW(owner, text.c_str(), Title(), flags);
}

std::wstring ProgramPath() {
    // The program may sit deeper than MAX_PATH characters; a truncated path
    // would name another folder, so the buffer grows until the whole path fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            return {};
        }
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}
