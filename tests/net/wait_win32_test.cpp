// The network wait on Windows: while a request waits, the calling thread's
// window messages are dispatched (the host's windows keep working), a call
// made from one of them is refused, and a WM_QUIT that arrives meanwhile is
// left for the host's own message loop.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>

#include "net_env.h"

namespace hktest {
namespace {

int g_ticks = 0;
int g_quit_at = 0;              // the tick that asks the host's loop to end; 0: none
HkLibrary* g_nested = nullptr;  // called again from the host's window while a request waits
int g_nested_result = 0;

LRESULT CALLBACK HostWindow(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_TIMER) {
        if (++g_ticks == g_quit_at)
            PostQuitMessage(7);
        if (g_nested != nullptr) {
            g_nested_result = g_nested->hk_login("again");
            g_nested = nullptr;
        }
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

TEST(WaitTest, HostMessagesDuringAWait) {
    PrepareDocuments();
    ScriptServer server(Host(50));
    ASSERT_TRUE(server.Listening());
    WriteFileBytes(HostFile(), Host(50) + "\r\n");
    server.SetScript([](const Bytes& q, size_t) {
        Action a = Reply(1);
        if (ReadI32(&q[4]) == 3)
            a.delay_ms = 600;  // lock_ok answers late
        return a;
    });
    HkLibrary lib;
    std::string error;
    ASSERT_TRUE(LoadLibraryUnderTest(&lib, &error)) << error;
    ASSERT_EQ(lib.hk_login("user"), 1);

    WNDCLASSW wc{};
    wc.lpfnWndProc = HostWindow;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"HkTestHostWindow";
    RegisterClassW(&wc);
    HWND host = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(host, nullptr);
    SetTimer(host, 1, 50, nullptr);

    g_ticks = 0;
    g_quit_at = 0;
    EXPECT_EQ(lib.hk_lock_ok(), 1);
    EXPECT_GE(g_ticks, 5) << "the host's 50 ms timer kept running during a 600 ms wait";

    // A call from a window procedure while a request waits is refused; the
    // waiting call is not disturbed.
    g_ticks = 0;
    g_nested = &lib;
    EXPECT_EQ(lib.hk_lock_ok(), 1);
    EXPECT_EQ(g_nested_result, -9);
    EXPECT_EQ(server.Connections(), 1);

    g_ticks = 0;
    g_quit_at = 2;
    EXPECT_EQ(lib.hk_lock_ok(), 1) << "the reply still ends the wait after WM_QUIT";
    KillTimer(host, 1);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "WM_QUIT left for the host";
    EXPECT_EQ(msg.wParam, 7u);

    DestroyWindow(host);
    EXPECT_EQ(lib.hk_logout(), 1);
    lib.Unload();
    RemovePath(HostFile());
}

}  // namespace
}  // namespace hktest
