/*
 * Locates, reads and writes the host file, a single line naming the server. Each platform supplies
 * its own HostFilePath and an OpenFile that takes a wide mode. ReadHostFile and WriteHostFile
 * share that OpenFile, so on Windows the UTF-8 path is widened for _wfopen, and elsewhere the
 * mode's first letter picks "rb" or "wb".
 */
#include "host_file.h"

#include <cstdio>

#ifdef _WIN32
#include <shlobj.h>
#include <windows.h>

#include "text_win32.h"
#else
#include <sys/stat.h>

#include <cstdlib>
#endif

namespace hk {

#ifdef _WIN32

std::string HostFilePath() {
    wchar_t folder[MAX_PATH] = {};
    std::wstring path;
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, folder)))
        path = folder;
    path += L"\\HKHOST.INI";
    return NarrowText(path);
}

namespace {
std::FILE* OpenFile(const std::string& path, const wchar_t* mode) {
    return _wfopen(WidenText(path).c_str(), mode);
}
}  // namespace

#else

std::string HostFilePath() {
    std::string folder;
    const char* xdg = std::getenv("XDG_DOCUMENTS_DIR");
    const char* home = std::getenv("HOME");
    if (xdg != nullptr && *xdg != '\0') {
        folder = xdg;
    } else if (home != nullptr && *home != '\0') {
        const std::string documents = std::string(home) + "/Documents";
        struct stat st {};
        // Documents is taken only when stat shows it is a directory; with neither variable set the
        // result is "/HKHOST.INI".
        folder = stat(documents.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? documents : home;
    }
    return folder + "/HKHOST.INI";
}

namespace {
std::FILE* OpenFile(const std::string& path, const wchar_t* mode) {
    return std::fopen(path.c_str(), mode[0] == L'r' ? "rb" : "wb");
}
}  // namespace

#endif

bool ReadHostFile(const std::string& path, std::string* line) {
    std::FILE* f = OpenFile(path, L"rb");
    if (f == nullptr)
        return false;
    std::string text;
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\r' && c != '\n')
        text.push_back(static_cast<char>(c));
    const bool ok = !std::ferror(f);
    std::fclose(f);
    if (ok)
        *line = text;
    return ok;
}

bool WriteHostFile(const std::string& path, const std::string& host) {
    std::FILE* f = OpenFile(path, L"wb");
    if (f == nullptr)
        return false;
    std::fwrite(host.data(), 1, host.size(), f);
    std::fwrite("\r\n", 1, 2, f);
    // The result comes from fclose, which flushes the buffered line.
    return std::fclose(f) == 0;
}

}  // namespace hk
