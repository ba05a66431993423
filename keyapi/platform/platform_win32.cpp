// The connection's seam on Windows: a non-blocking socket whose events are
// recorded on an event object, a wait that sleeps in
// MsgWaitForMultipleObjectsEx on that event and the thread's messages and
// dispatches the messages, and the address prompt as a dialog built from an
// in-memory template.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <vector>

#include "platform.h"
#include "text_win32.h"

namespace hk {
namespace {

// Set when the process is ending (not on FreeLibrary): the system then
// closes sockets itself, and Winsock calls made from the loader's detach
// notification are not safe.
bool g_process_ending = false;

HINSTANCE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

// The socket's events are recorded on an event object (WSAEventSelect) and
// taken only inside Pump, on whichever thread runs the call.  Socket events
// posted as window messages would belong to the thread that opened the
// socket: a call from another thread would never see its answer, a hidden
// window could not be destroyed from there, and the host's own message loop
// would run the library's handlers between calls.
class WinSocket final : public ClientSocket {
public:
    explicit WinSocket(SocketEvents* events) : events_(events) {
        WSADATA data;
        wsa_ok_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
        // An auto-reset event: the wait that wakes on it also resets it, so
        // once connected a wake-up goes straight to recv, which re-arms the
        // socket's FD_READ and FD_CLOSE itself.
        if (wsa_ok_)
            event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (event_ == nullptr)
            event_ = WSA_INVALID_EVENT;
    }

    ~WinSocket() override {
        if (g_process_ending)
            return;
        Close();
        if (event_ != WSA_INVALID_EVENT)
            CloseHandle(event_);
        if (wsa_ok_)
            WSACleanup();
    }

    void Open(const std::string& host, uint16_t port) override {
        Close();
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(port);
        bool started = false;
        if (event_ != WSA_INVALID_EVENT && !host.empty() &&
            getaddrinfo(host.c_str(), service.c_str(), &hints, &found) == 0 && found != nullptr) {
            sock_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            if (sock_ != INVALID_SOCKET) {
                BOOL one = TRUE;
                setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
                // WSAEventSelect also makes the socket non-blocking.
                if (WSAEventSelect(sock_, event_, FD_CONNECT | FD_READ | FD_CLOSE) == 0) {
                    const int rc = connect(sock_, found->ai_addr, static_cast<int>(found->ai_addrlen));
                    started = rc == 0 || WSAGetLastError() == WSAEWOULDBLOCK;
                }
            }
        }
        if (found != nullptr)
            freeaddrinfo(found);
        if (!started) {
            Close();
            failed_pending_ = true;  // reported by the next Pump, like any failure
        }
    }

    void Close() override {
        if (sock_ != INVALID_SOCKET)
            closesocket(sock_);
        sock_ = INVALID_SOCKET;
        connected_ = false;
        failed_pending_ = false;
        if (event_ != WSA_INVALID_EVENT)
            ResetEvent(event_);  // nothing recorded for the closed socket is taken later
    }

    bool Connected() const override { return connected_; }

    bool Send(const void* data, size_t size) override {
        if (!connected_)
            return false;
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            const int n = send(sock_, p, static_cast<int>(size), 0);
            if (n > 0) {
                p += n;
                size -= static_cast<size_t>(n);
            } else if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
                fd_set w;
                FD_ZERO(&w);
                FD_SET(sock_, &w);
                timeval tv{1, 0};
                if (select(0, nullptr, &w, nullptr, &tv) <= 0)
                    return false;
            } else {
                return false;
            }
        }
        return true;
    }

    ptrdiff_t Receive(void* buffer, size_t capacity) override {
        if (sock_ == INVALID_SOCKET)
            return -1;
        const int n = recv(sock_, static_cast<char*>(buffer), static_cast<int>(capacity), 0);
        if (n > 0)
            return n;
        if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK)
            return 0;
        Close();  // 0: the server closed the connection; else the read failed
        return -1;
    }

    void Pump(int timeout_ms) override {
        if (failed_pending_) {
            failed_pending_ = false;
            events_->SocketFailed();
            return;
        }
        // With WM_QUIT held, only the socket wakes the wait: the host's
        // messages stay queued for its own loop and must not spin it.
        const DWORD handles = sock_ != INVALID_SOCKET ? 1 : 0;
        const DWORD woke =
            MsgWaitForMultipleObjectsEx(handles, handles ? &event_ : nullptr, static_cast<DWORD>(timeout_ms),
                                        quit_held_ ? 0 : QS_ALLINPUT, quit_held_ ? 0 : MWMO_INPUTAVAILABLE);
        // The socket first: its answer ends the wait, and the host's
        // messages that came meanwhile are dispatched by the next wait or by
        // the host's own loop.
        if (handles != 0 && woke == WAIT_OBJECT_0) {
            TakeSocketEvents();
            return;
        }
        MSG msg;
        while (!quit_held_ && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // The host's message loop is being asked to end: keep the
                // request for it, and serve only the socket until the wait
                // is over.
                quit_held_ = true;
                quit_code_ = static_cast<int>(msg.wParam);
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

    void WaitEnded() override {
        if (quit_held_)
            PostQuitMessage(quit_code_);
        quit_held_ = false;
    }

private:
    void TakeSocketEvents() {
        if (connected_) {
            // Data, a close or a failure: the read takes the bytes or finds
            // the close or the error, without asking which event it was.
            events_->SocketReadable();
            return;
        }
        WSANETWORKEVENTS ne{};
        if (sock_ == INVALID_SOCKET || WSAEnumNetworkEvents(sock_, event_, &ne) != 0)
            return;
        if (ne.lNetworkEvents & FD_CONNECT) {
            if (ne.iErrorCode[FD_CONNECT_BIT] != 0) {
                Close();
                events_->SocketFailed();
                return;
            }
            connected_ = true;
            events_->SocketConnected();
        }
        if ((ne.lNetworkEvents & FD_READ) && sock_ != INVALID_SOCKET) {
            if (ne.iErrorCode[FD_READ_BIT] != 0) {
                Close();
                events_->SocketFailed();
                return;
            }
            events_->SocketReadable();
        }
        if ((ne.lNetworkEvents & FD_CLOSE) && sock_ != INVALID_SOCKET) {
            // Whatever is still buffered is read first; the read then finds
            // the close and reports it.
            events_->SocketReadable();
            if (sock_ != INVALID_SOCKET) {
                Close();
                events_->SocketFailed();
            }
        }
    }

    SocketEvents* events_;
    bool wsa_ok_ = false;
    WSAEVENT event_ = WSA_INVALID_EVENT;
    SOCKET sock_ = INVALID_SOCKET;
    bool connected_ = false;
    bool failed_pending_ = false;
    bool quit_held_ = false;
    int quit_code_ = 0;
};

// --- The address prompt -----------------------------------------------------

constexpr WORD kIdPrompt = 100;
constexpr WORD kIdEdit = 101;
const wchar_t kPromptCaption[] = L"Dongle Server Location Setting";
const wchar_t kPromptText[] = L"Specify the IP address of the computer where Dongle is connected";
const wchar_t kDefaultAddress[] = L"127.0.0.1";

// Builds a DLGTEMPLATE with its items in memory: every item starts on a
// DWORD boundary, strings are UTF-16 and zero-terminated.
class DialogTemplate {
public:
    DialogTemplate(const wchar_t* caption, short cx, short cy) {
        DLGTEMPLATE t{};
        t.style = DS_MODALFRAME | DS_CENTER | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;
        t.cx = cx;
        t.cy = cy;
        Append(&t, sizeof t);
        count_at_ = offsetof(DLGTEMPLATE, cdit);
        Word(0);  // no menu
        Word(0);  // default class
        String(caption);
        Word(8);  // point size for DS_SETFONT
        String(L"MS Shell Dlg");
    }

    void Item(WORD id, WORD cls, DWORD style, short x, short y, short cx, short cy, const wchar_t* text) {
        Align();
        DLGITEMTEMPLATE it{};
        it.style = style | WS_CHILD | WS_VISIBLE;
        it.x = x;
        it.y = y;
        it.cx = cx;
        it.cy = cy;
        it.id = id;
        Append(&it, sizeof it);
        Word(0xFFFF);
        Word(cls);
        String(text);
        Word(0);  // no creation data
        WORD count;
        std::memcpy(&count, bytes_.data() + count_at_, sizeof count);
        ++count;
        std::memcpy(bytes_.data() + count_at_, &count, sizeof count);
    }

    const DLGTEMPLATE* Get() {
        Align();
        return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data());
    }

private:
    void Append(const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
    }
    void Word(WORD w) { Append(&w, sizeof w); }
    void String(const wchar_t* s) { Append(s, (wcslen(s) + 1) * sizeof(wchar_t)); }
    void Align() {
        while (bytes_.size() % 4 != 0)
            bytes_.push_back(0);
    }

    std::vector<unsigned char> bytes_;
    size_t count_at_ = 0;
};

struct PromptResult {
    std::wstring text;
};

INT_PTR CALLBACK PromptProc(HWND dlg, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(dlg, DWLP_USER, lparam);
            SetDlgItemTextW(dlg, kIdEdit, kDefaultAddress);
            SendDlgItemMessageW(dlg, kIdEdit, EM_SETSEL, 0, -1);
            SetForegroundWindow(dlg);
            return TRUE;  // focus goes to the edit field, the first tab stop
        case WM_COMMAND: {
            const WORD id = LOWORD(wparam);
            auto* result = reinterpret_cast<PromptResult*>(GetWindowLongPtrW(dlg, DWLP_USER));
            if (id == IDOK) {
                const int n = GetWindowTextLengthW(GetDlgItem(dlg, kIdEdit));
                std::wstring text(static_cast<size_t>(n) + 1, L'\0');
                GetDlgItemTextW(dlg, kIdEdit, &text[0], n + 1);
                text.resize(static_cast<size_t>(n));
                result->text = text;
                EndDialog(dlg, IDOK);
                return TRUE;
            }
            if (id == IDCANCEL) {
                result->text = kDefaultAddress;
                EndDialog(dlg, IDCANCEL);
                return TRUE;
            }
            return FALSE;
        }
        default:
            return FALSE;
    }
}

}  // namespace

std::unique_ptr<ClientSocket> CreateClientSocket(SocketEvents* events) {
    return std::make_unique<WinSocket>(events);
}

std::string AskServerAddress() {
    DialogTemplate t(kPromptCaption, 260, 70);
    t.Item(kIdPrompt, 0x0082, SS_LEFT, 7, 7, 246, 10, kPromptText);
    t.Item(kIdEdit, 0x0081, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 7, 22, 246, 13, L"");
    t.Item(IDOK, 0x0080, BS_DEFPUSHBUTTON | WS_TABSTOP, 146, 47, 50, 14, L"OK");
    t.Item(IDCANCEL, 0x0080, BS_PUSHBUTTON | WS_TABSTOP, 203, 47, 50, 14, L"Cancel");
    PromptResult result{kDefaultAddress};
    const INT_PTR rc = DialogBoxIndirectParamW(ThisModule(), t.Get(), GetActiveWindow(), PromptProc,
                                               reinterpret_cast<LPARAM>(&result));
    if (rc == -1)
        return std::string();  // no dialog could be shown: as if the field were emptied
    // The address is 8-bit text in the system code page, as the host file holds it.
    return NarrowText(result.text, kCodePageSystem);
}

}  // namespace hk

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr)
        hk::g_process_ending = true;
    return TRUE;
}
