#include "form_win32.h"

#include <set>

#include "app_win32.h"
#include "fonts_win32.h"
#include "std_controls_win32.h"

namespace {

constexpr int kTextHeight = 13;
constexpr int kHeadingHeight = 16;

bool RegisterFormClass(const wchar_t* name, HICON big, HICON small) {
    static std::set<std::wstring> registered;
    if (registered.count(name)) {
        return true;
    }
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ObjectWindowProc<TForm>;
    wc.hInstance = Application.Instance();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = nullptr;  // painted in WM_ERASEBKGND with the form's background
    wc.hIcon = big;
    wc.hIconSm = small;
    wc.lpszClassName = name;
    if (!RegisterClassExW(&wc)) {
        return false;
    }
    registered.insert(name);
    return true;
}

bool IsEdit(HWND h) {
    wchar_t cls[16] = {};
    GetClassNameW(h, cls, 16);
    return lstrcmpiW(cls, L"Edit") == 0;
}

}  // namespace

TForm::~TForm() {
    if (hwnd_) {
        DestroyWindow(hwnd_);
    }
}

bool TForm::Create(const FormArgs& args) {
    const HINSTANCE instance = Application.Instance();
    if (args.icon) {
        bigIcon_.Reset(static_cast<HICON>(
            LoadImageW(instance, args.icon, IMAGE_ICON, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0)));
        smallIcon_.Reset(static_cast<HICON>(LoadImageW(instance, args.icon, IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                       GetSystemMetrics(SM_CYSMICON), 0)));
    }
    if (!RegisterFormClass(args.className, bigIcon_.Get(), smallIcon_.Get())) {
        return false;
    }
    background_ = args.background;
    backgroundBrush_.Reset(CreateSolidBrush(background_));
    textFont_.Reset(CreateUiFont(kTextHeight));
    headingFont_.Reset(CreateUiFont(kHeadingHeight));
    fixedFont_.Reset(CreateUiFont(kTextHeight, FW_NORMAL, kFixedFace));
    RECT frame{0, 0, Application.Scale(args.clientWidth), Application.Scale(args.clientHeight)};
    AdjustWindowRectEx(&frame, args.style, FALSE, args.exStyle);
    return CreateWindowExW(args.exStyle, args.className, args.caption, args.style, CW_USEDEFAULT, CW_USEDEFAULT,
                           frame.right - frame.left, frame.bottom - frame.top, args.owner, nullptr, instance,
                           this) != nullptr;
}

void TForm::Show(int command) {
    ShowWindow(hwnd_, command);
    UpdateWindow(hwnd_);
}

void TForm::OnCommand(int id, std::function<void()> action, WORD code) {
    commands_[{id, code}] = std::move(action);
}

void TForm::Closing() {
    Application.Terminate();
}

LRESULT TForm::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_ERASEBKGND: {
            RECT r;
            GetClientRect(hwnd_, &r);
            FillRect(reinterpret_cast<HDC>(wp), &r, backgroundBrush_.Get());
            return 1;
        }
        case WM_CTLCOLORSTATIC: {
            // Read-only edits report here too; they keep the system's look.
            const HWND control = reinterpret_cast<HWND>(lp);
            const HDC dc = reinterpret_cast<HDC>(wp);
            if (IsEdit(control)) {
                break;
            }
            SetBkColor(dc, background_);
            SetTextColor(dc, headings_.count(control) ? kNavy : GetSysColor(COLOR_WINDOWTEXT));
            return reinterpret_cast<LRESULT>(backgroundBrush_.Get());
        }
        case WM_COMMAND: {
            auto it = commands_.find({LOWORD(wp), HIWORD(wp)});
            if (it != commands_.end() && it->second) {
                // Copied: the action may rebind its own command.
                auto action = it->second;
                action();
                return 0;
            }
            break;
        }
        case WM_CLOSE:
            Closing();
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd_, msg, wp, lp);
}

// ---- input box --------------------------------------------------------------

namespace {

class TInputBox : public TForm {
public:
    bool Run(HWND owner, const std::wstring& caption, const std::wstring& prompt, std::wstring* value, bool password) {
        FormArgs args;
        args.className = L"TInputBox";
        args.caption = caption.c_str();
        args.clientWidth = 340;
        args.clientHeight = 118;
        args.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
        args.exStyle = WS_EX_DLGMODALFRAME;
        args.owner = owner;
        args.icon = nullptr;
        if (!Create(args)) {
            return false;
        }
        CreateLabel(hwnd_, {0, 12, 12, 316, 34, prompt.c_str(), 0, TextFont()});
        HWND edit = CreateEdit(hwnd_, {100, 12, 48, 316, 22, value->c_str(), password ? ES_PASSWORD : 0u, TextFont()});
        CreateButton(hwnd_, {IDOK, 168, 82, 76, 26, L"OK", BS_DEFPUSHBUTTON, TextFont()});
        CreateButton(hwnd_, {IDCANCEL, 252, 82, 76, 26, L"Cancel", 0, TextFont()});
        OnCommand(IDOK, [this, edit, value] {
            *value = GetText(edit);
            done_ = ok_ = true;
        });
        OnCommand(IDCANCEL, [this] { done_ = true; });

        // Centred over the owner.
        RECT o{}, me{};
        if (owner && GetWindowRect(owner, &o) && GetWindowRect(hwnd_, &me)) {
            SetWindowPos(hwnd_, nullptr, o.left + ((o.right - o.left) - (me.right - me.left)) / 2,
                         o.top + ((o.bottom - o.top) - (me.bottom - me.top)) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        }
        const bool ownerWasEnabled = owner && IsWindowEnabled(owner);
        if (ownerWasEnabled) {
            EnableWindow(owner, FALSE);
        }
        Show();
        SetFocus(edit);
        SendMessageW(edit, EM_SETSEL, 0, -1);
        MSG msg;
        while (!done_ && !Application.Terminated()) {
            const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got <= 0) {
                Application.Terminate();
                break;
            }
            if (!IsDialogMessageW(hwnd_, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        // The owner is enabled before this box goes, so it gets the focus back.
        if (ownerWasEnabled) {
            EnableWindow(owner, TRUE);
        }
        DestroyWindow(hwnd_);
        return ok_;
    }

protected:
    void Closing() override { done_ = true; }

private:
    bool done_ = false;
    bool ok_ = false;
};

}  // namespace

bool InputBox(HWND owner, const std::wstring& caption, const std::wstring& prompt, std::wstring* value, bool password) {
    TInputBox box;
    return box.Run(owner, caption, prompt, value, password);
}
