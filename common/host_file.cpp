#include "host_file.h"

#ifdef _WIN32
#include <shlobj.h>
#include <windows.h>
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
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, path.c_str(), static_cast<int>(path.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, path.c_str(), static_cast<int>(path.size()), &utf8[0], n, nullptr, nullptr);
    return utf8;
}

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
        folder = stat(documents.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? documents : home;
    }
    return folder + "/HKHOST.INI";
}

#endif

}  // namespace hk
