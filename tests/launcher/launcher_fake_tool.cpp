// Stands in for a kit tool, or for the program that opens a document.
//
// Every start appends one line to "<own name>.log" beside the program:
//   start <TAB> pid <TAB> show command <TAB> current folder <TAB> command line
// Started with an argument (as a document's program is), it ends at once.
// Otherwise it runs until "<own name>.stop" appears beside it, then appends
//   end <TAB> pid
// and exits.
#include <windows.h>

#include <string>

namespace {

std::string Utf8(const std::wstring& w) {
    if (w.empty()) {
        return {};
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// One write per line with append access, so that lines of tools running at
// the same time do not mix.
void AppendLine(const std::wstring& file, const std::string& line) {
    HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written = 0;
    WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(h);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR args, int) {
    wchar_t self[4096];
    const DWORD n = GetModuleFileNameW(nullptr, self, 4096);
    if (n == 0 || n >= 4096) {
        return 2;
    }
    std::wstring base(self, n);
    const size_t dot = base.find_last_of(L'.');
    if (dot != std::wstring::npos && dot > base.find_last_of(L'\\')) {
        base.resize(dot);
    }

    STARTUPINFOW si{};
    si.cb = sizeof si;
    GetStartupInfoW(&si);
    const int show = (si.dwFlags & STARTF_USESHOWWINDOW) ? si.wShowWindow : -1;
    wchar_t cwd[4096];
    const DWORD cwdLength = GetCurrentDirectoryW(4096, cwd);
    const std::string pid = std::to_string(GetCurrentProcessId());

    AppendLine(base + L".log", "start\t" + pid + "\t" + std::to_string(show) + "\t" +
                                   Utf8(std::wstring(cwd, cwdLength < 4096 ? cwdLength : 0)) + "\t" +
                                   Utf8(GetCommandLineW()) + "\n");
    if (args && *args) {
        return 0;
    }
    const std::wstring stop = base + L".stop";
    while (GetFileAttributesW(stop.c_str()) == INVALID_FILE_ATTRIBUTES) {
        Sleep(50);
    }
    AppendLine(base + L".log", "end\t" + pid + "\n");
    return 0;
}
