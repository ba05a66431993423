#include "documents.h"

#include "host_file.h"

#ifdef _WIN32
#include <windows.h>

#include "text_win32.h"
#else
#include <cstdlib>
#endif

namespace hktest {

#ifdef _WIN32

std::string PrepareHostFileFolder() {
    const std::string path = hk::HostFilePath();
    const std::string::size_type slash = path.find_last_of('\\');
    if (slash != std::string::npos && slash > 0)
        CreateDirectoryW(hk::WidenText(path.substr(0, slash)).c_str(), nullptr);
    return path;
}

#else

std::string UseHostFileFolder(const std::string& folder) {
    setenv("XDG_DOCUMENTS_DIR", folder.c_str(), 1);
    return hk::HostFilePath();
}

std::string PrepareHostFileFolder() {
    char tmpl[] = "/tmp/hk-docs.XXXXXX";
    const char* dir = mkdtemp(tmpl);
    // Without a folder of its own the run still points the library away from
    // the user's own file: at the root, where a test cannot write one.
    return UseHostFileFolder(dir != nullptr ? dir : "/");
}

#endif

}  // namespace hktest
