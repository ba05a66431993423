#include "documents.h"

#ifdef _WIN32
#include <shlobj.h>
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace hktest {

std::string PrepareHostFileFolder() {
#ifdef _WIN32
    char folder[MAX_PATH] = {};
    SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, folder);
    CreateDirectoryA(folder, nullptr);
    return std::string(folder) + "\\HKHOST.INI";
#else
    char tmpl[] = "/tmp/hk-docs.XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (dir == nullptr)
        return "/HKHOST.INI";
    setenv("XDG_DOCUMENTS_DIR", dir, 1);
    return std::string(dir) + "/HKHOST.INI";
#endif
}

}  // namespace hktest
