/*
 * Shared support for the three dongle tools: texts for library result codes, hex and printable
 * views of bytes, and the list of data areas a key model has. LibrarySession loads the key library
 * from the program's folder, tracks its login, and turns zero-based offsets into the library's
 * one-based positions. TToolForm is the base window each tool builds on, with status, results and
 * password prompts. RunTool calls the tool's Build, shows the form and posts kStartedMessage. From
 * then on, Started and every command pass through HandleMessage, which lets only one action run at
 * a time.
 */
#include "key_tool.h"

#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "app_win32.h"
#include "area_tables.h"
#include "results.h"
#include "std_controls_win32.h"
#include "text_parse.h"

namespace keytools {

namespace {

#ifdef _WIN64
constexpr wchar_t kLibraryName[] = L"hkhybrid64.dll";
#else
constexpr wchar_t kLibraryName[] = L"hkhybrid32.dll";
#endif

// Private message that makes HandleMessage call Started; values from WM_APP up are free for an
// application's own use.
constexpr UINT kStartedMessage = WM_APP + 1;
// Height of a text field; label and button sizes in the helpers below are set against it.
constexpr int kRowHeight = 22;
constexpr size_t kPasswordLength = 8;  // a password area holds 8 bytes of UTF-8

}  // namespace

// ---- texts --------------------------------------------------------------------

std::wstring ResultText(int result) {
    return WidenText(hk::DescribeResult(result));
}

std::wstring Outcome(const std::wstring& what, int result) {
    return what + L": " + ResultText(result);
}

// ---- hex and text ---------------------------------------------------------------

std::wstring HexLines(const std::vector<uint8_t>& bytes, bool offsets) {
    // Writes 16 bytes per line, each as two hex digits and a space. Without offsets the last space
    // of each line is dropped. With offsets, a four-digit offset leads and short lines are padded
    // before their printable text. Example: {0x41, 0x0A} gives "41 0A", or with offsets "0000  41
    // 0A ", then 43 spaces, then "A.". An empty vector gives an empty string.
    const auto digit = [](size_t v) { return static_cast<wchar_t>(hk::HexDigit(static_cast<unsigned>(v))); };
    std::wstring out;
    for (size_t line = 0; line < bytes.size(); line += 16) {
        if (!out.empty()) {
            out += L"\r\n";
        }
        const size_t end = line + 16 < bytes.size() ? line + 16 : bytes.size();
        if (offsets) {
            for (int shift = 12; shift >= 0; shift -= 4) {
                out += digit(line >> shift);
            }
            out += L"  ";
        }
        for (size_t i = line; i < end; ++i) {
            out += digit(bytes[i] >> 4);
            out += digit(bytes[i]);
            out += L' ';
        }
        if (offsets) {
            out.append((line + 16 - end) * 3 + 1, L' ');
            out += Printable(std::vector<uint8_t>(bytes.begin() + line, bytes.begin() + end));
        } else {
            // Every line holds at least one byte, so there is always a trailing space to drop.
            out.pop_back();
        }
    }
    return out;
}

// Splits the text at blanks, and each word may carry several bytes, all appended in order. If
// ParseHexBytes marks the end of the word as bad, why says a byte needs two digits. Otherwise why
// quotes the bad character as typed, e.g. "4G" with a bad index of 1 quotes 'G'. Empty or
// all-blank text yields no bytes and succeeds.
bool ParseHex(const std::wstring& text, std::vector<uint8_t>* bytes, std::wstring* why) {
    bytes->clear();
    static const wchar_t kBlanks[] = L" \t\r\n";
    for (size_t start = text.find_first_not_of(kBlanks); start != std::wstring::npos;) {
        // find_first_of gives npos for the last word, and min turns that into the text's end.
        const size_t end = std::min(text.find_first_of(kBlanks, start), text.size());
        const std::wstring_view word(text.data() + start, end - start);
        // Characters outside ASCII are no hex digits: '?' stands in for them.
        std::string digits;
        for (wchar_t c : word)
            digits += c < 128 ? static_cast<char>(c) : '?';
        std::vector<uint8_t> part;
        size_t bad = 0;
        if (!hk::ParseHexBytes(digits, &part, &bad)) {
            *why = bad == digits.size() ? L"a hex byte needs two digits"
                                        : std::wstring(L"'") + word[bad] + L"' is not a hex digit";
            return false;
        }
        bytes->insert(bytes->end(), part.begin(), part.end());
        start = text.find_first_not_of(kBlanks, end);
    }
    return true;
}

std::wstring Printable(const std::vector<uint8_t>& bytes) {
    std::wstring s;
    for (uint8_t b : bytes) {
        // Only printable ASCII from 32 to 126 is shown; every other byte becomes '.'.
        s += (b >= 32 && b < 127) ? static_cast<wchar_t>(b) : L'.';
    }
    return s;
}

// ---- data areas -----------------------------------------------------------------

std::vector<KeyArea> DataAreas(const std::string& model) {
    // A name the library does not know leaves a configured key of no model.
    int32_t code = 0;
    // ModelOfName fills range and code. range goes to every AreaLength call, and code decides
    // whether the extended blocks are listed. add drops any area of size zero or less, so areas
    // the model lacks do not appear.
    bool range = false;
    hk::ModelOfName(model.c_str(), &code, &range);
    std::vector<KeyArea> areas;
    auto add = [&areas](std::wstring name, AreaKind kind, int number, int32_t size) {
        if (size > 0)
            areas.push_back({std::move(name), kind, number, size});
    };
    static constexpr int32_t kBlocks[] = {hk::acBlock1, hk::acBlock2, hk::acBlock3, hk::acBlock4};
    for (int n = 1; n <= 4; ++n) {
        // The operations reach one byte less of a block than some keys hold.
        add(L"Block " + std::to_wstring(n), AreaKind::kBlock, n,
            std::min(hk::AreaLength(kBlocks[n - 1], range), hk::BlockReach(n)));
    }
    add(L"Signature", AreaKind::kSign, 0, hk::AreaLength(hk::acSign, range));
    add(L"Flash", AreaKind::kFlash, 0, hk::AreaLength(hk::acFlash, range));
    if (hk::HasExtendedBlocks(code)) {
        static constexpr int32_t kEBlocks[] = {hk::acEBlock1, hk::acEBlock2, hk::acEBlock3};
        for (int n = 1; n <= 3; ++n) {
            add(L"Extended block " + std::to_wstring(n), AreaKind::kEBlock, n, hk::AreaLength(kEBlocks[n - 1], range));
        }
    }
    return areas;
}

// ---- the key library ------------------------------------------------------------

bool LibrarySession::Load(std::wstring* why) {
    // The library is loaded only from the program's own folder: the path is cut after its last
    // backslash and the library name appended.
    std::wstring path = ProgramPath();
    if (path.empty()) {
        *why = L"the program's own folder cannot be found";
        return false;
    }
    path.resize(path.find_last_of(L'\\') + 1);
    path += kLibraryName;
    std::string error;
    if (!lib_.LoadFullPath(path, &error)) {
        *why = std::wstring(kLibraryName) + L": " + WidenText(error);
        return false;
    }
    return true;
}

int LibrarySession::Login() {
    const int r = lib_.hk_login(loginText_);
    // loggedIn_ follows the last login's result, so a failed login leaves the session logged out.
    loggedIn_ = r == HK_OK;
    return r;
}

int LibrarySession::Logout() {
    // Without a login or a loaded library, nothing is sent and HK_OK is returned. The flag is
    // cleared before the call, so even a failed logout makes the next EnsureLogin log in again.
    if (!loggedIn_ || !lib_.handle) {
        return HK_OK;
    }
    loggedIn_ = false;
    return lib_.hk_logout();
}

int LibrarySession::Read(const KeyArea& area, const std::string& password, std::vector<uint8_t>* bytes) const {
    // bytes is zero-filled to the area's size first, so after a failure the caller holds zeros,
    // never partial data. Every read starts at position 1 for area.size bytes, and the flash read
    // takes no password.
    bytes->assign(static_cast<size_t>(area.size), 0);
    std::vector<uint8_t> buffer(static_cast<size_t>(area.size), 0);
    const char* pw = password.c_str();
    int r = HK_ERR_RANGE;
    switch (area.kind) {
        case AreaKind::kBlock:
            r = lib_.hk_read_block(buffer.data(), pw, area.number, 1, area.size);
            break;
        case AreaKind::kEBlock:
            r = lib_.hk_read_eblock(buffer.data(), pw, area.number, 1, area.size);
            break;
        case AreaKind::kSign:
            r = lib_.hk_read_sign(buffer.data(), pw, 1, area.size);
            break;
        case AreaKind::kFlash:
            r = lib_.hk_read_flash(buffer.data(), 1, area.size);
            break;
    }
    if (r == HK_OK) {
        *bytes = buffer;
    }
    return r;
}

int LibrarySession::Write(const KeyArea& area,
                          const std::string& password,
                          int offset,
                          const uint8_t* bytes,
                          int count) const {
    // offset is zero-based and the library's positions start at 1, so offset 0 writes from
    // position 1.
    const char* pw = password.c_str();
    switch (area.kind) {
        case AreaKind::kBlock:
            return lib_.hk_write_block(bytes, pw, area.number, offset + 1, count);
        case AreaKind::kEBlock:
            return lib_.hk_write_eblock(bytes, pw, area.number, offset + 1, count);
        case AreaKind::kSign:
            return lib_.hk_write_sign(bytes, pw, offset + 1, count);
        case AreaKind::kFlash:
            return lib_.hk_write_flash(bytes, offset + 1, count);
    }
    return HK_ERR_RANGE;
}

// ---- the tool window -------------------------------------------------------------

bool TToolForm::CreateTool(const wchar_t* className,
                           const wchar_t* caption,
                           const wchar_t* heading,
                           int clientWidth,
                           int clientHeight) {
    // Lays out the heading, status and results from the client size. For a height of 416, the
    // status sits at 258, the Results label at 294, and the results box runs from 312 to 404,
    // leaving 12 below. Returns false if the results box was not made.
    FormArgs args;
    args.className = className;
    args.caption = caption;
    args.clientWidth = clientWidth;
    args.clientHeight = clientHeight;
    if (!Create(args)) {
        return false;
    }
    clientWidth_ = clientWidth;
    clientHeight_ = clientHeight;
    HWND h = CreateLabel(hwnd_, {0, 12, 12, clientWidth - 24, 22, heading, 0, HeadingFont()});
    MarkHeading(h);
    // Two lines for the status, then the results box.
    status_ = CreateLabel(hwnd_, {kStatusId, 12, clientHeight - 158, clientWidth - 24, 32, L"", 0, TextFont()});
    MarkHeading(CreateLabel(hwnd_, {0, 12, clientHeight - 122, 200, 18, L"Results", 0, TextFont()}));
    results_ = CreateMemo(hwnd_, {kResultsId, 12, clientHeight - 104, clientWidth - 24, 92, L"",
                                  ES_READONLY | WS_HSCROLL | ES_AUTOHSCROLL, TextFont()});
    return results_ != nullptr;
}

void TToolForm::Report(const std::wstring& line) {
    // Each new line rewrites the whole results text, after a CR LF when there is already text.
    std::wstring text = GetText(results_);
    if (!text.empty()) {
        text += L"\r\n";
    }
    text += line;
    SetText(results_, text);
    // The newest line in view, drawn now: the key's operations keep the
    // window from painting until they are all done.
    SendMessageW(results_, EM_LINESCROLL, 0, SendMessageW(results_, EM_GETLINECOUNT, 0, 0));
    UpdateWindow(results_);
}

void TToolForm::ClearReport() {
    SetText(results_, L"");
}

void TToolForm::Status(const std::wstring& text) {
    SetText(status_, text);
    UpdateWindow(hwnd_);
}

bool TToolForm::AskPassword(const std::wstring& prompt, std::string* password) {
    // Asks again until the password fits or the box is cancelled, and the value typed stays in the
    // box between tries. The limit is counted in NarrowText's bytes, and an empty password is
    // accepted.
    std::wstring value;
    for (;;) {
        if (!InputBox(hwnd_, Application.Title(), prompt, &value, true)) {
            return false;
        }
        std::string bytes = NarrowText(value);
        if (bytes.size() <= kPasswordLength) {
            *password = std::move(bytes);
            return true;
        }
        Application.ShowMessage(hwnd_, L"A password has at most 8 bytes (8 letters of plain ASCII).",
                                MB_OK | MB_ICONWARNING);
    }
}

bool TToolForm::Confirm(const std::wstring& text) {
    return Application.ShowMessage(hwnd_, text, MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
}

int TToolForm::FindReadPassword(LibrarySession& session, std::string* password, std::string* id) {
    // Tries the password already held (empty on first use) and asks again only while the key
    // answers HK_ERR_PASSWORD; any other code ends the loop. On cancel it returns HK_ERR_PASSWORD
    // and leaves id untouched.
    char buffer[HK_MAX_OUTPUT + 1] = {};
    int r = session.Lib().hk_get_id(buffer, password->c_str());
    while (r == HK_ERR_PASSWORD) {
        Report(Outcome(password->empty() ? L"Read ID with the empty read password" : L"Read ID", r));
        if (!AskPassword(L"The key refused this read password. Enter the key's read password:", password)) {
            Report(L"No read password given.");
            return r;
        }
        std::memset(buffer, 0, sizeof buffer);
        r = session.Lib().hk_get_id(buffer, password->c_str());
    }
    Report(Outcome(L"Read ID", r));
    if (r == HK_OK) {
        *id = buffer;
    }
    return r;
}

bool TToolForm::LoadKeyLibrary(LibrarySession& session, int actionId) {
    std::wstring why;
    if (session.Load(&why)) {
        return true;
    }
    Report(why);
    Status(L"The key library cannot be loaded.");
    // The action button is disabled so the tool cannot start key calls without a library.
    EnableWindow(GetDlgItem(hwnd_, actionId), FALSE);
    return false;
}

bool TToolForm::EnsureLogin(LibrarySession& session) {
    // A session that is already logged in is reused without calling the library.
    if (session.LoggedIn()) {
        return true;
    }
    Status(L"Logging in...");
    const int r = session.Login();
    Report(Outcome(L"Log in", r));
    if (r != HK_OK) {
        Status(L"No key: " + ResultText(r));
        return false;
    }
    return true;
}

HWND TToolForm::AddLabel(int x, int y, int width, const wchar_t* text) {
    // Labels sit 3 pixels lower and 4 pixels shorter than a field, so their text lines up with the
    // field beside them.
    return CreateLabel(hwnd_, {0, x, y + 3, width, kRowHeight - 4, text, 0, TextFont()});
}

HWND TToolForm::AddField(int id, int x, int y, int width, DWORD style) {
    return CreateEdit(hwnd_, {id, x, y, width, kRowHeight, L"", style, TextFont()});
}

HWND TToolForm::AddButton(int id, int x, int y, int width, const wchar_t* text) {
    return CreateButton(hwnd_, {id, x, y, width, 26, text, 0, TextFont()});
}

LRESULT TToolForm::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
    if (msg != kStartedMessage && msg != WM_COMMAND) {
        return TForm::HandleMessage(msg, wp, lp);
    }
    // While the key library waits for a key server it dispatches this
    // thread's messages: a command arriving then would start a second
    // action inside the first one, and the library refuses calls that
    // overlap.  One action runs at a time; the rest are dropped.
    if (busy_) {
        return 0;
    }
    busy_ = true;
    LRESULT r = 0;
    if (msg == kStartedMessage) {
        Started();
    } else {
        r = TForm::HandleMessage(msg, wp, lp);
    }
    busy_ = false;
    return r;
}

int RunTool(HINSTANCE instance, const wchar_t* title, TToolForm& form) {
    ComApartment com;
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    if (!Application.Initialize(instance, title)) {
        return 1;
    }
    // Exit code 0 means the form was built and its loop ended; 1 means initialisation or Build
    // failed.
    int exitCode = 1;
    if (form.Build()) {
        form.Show();
        // Posted rather than called, so Started runs from the message loop after the window is
        // shown and under HandleMessage's one-action guard.
        PostMessageW(form.Handle(), kStartedMessage, 0, 0);
        Application.Run(form.Handle());
        exitCode = 0;
    }
    Application.Destroy();
    return exitCode;
}

}  // namespace keytools
