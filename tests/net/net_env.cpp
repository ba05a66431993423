#include "net_env.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>
#include <direct.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace hktest {

std::string Host(int n) { return std::string(HK_TEST_NET) + "." + std::to_string(n); }

bool LoadLibraryUnderTest(HkLibrary* lib, std::string* error) {
    const char* path = std::getenv("HK_TEST_LIB");
    if (path == nullptr) {
        *error = "HK_TEST_LIB is not set";
        return false;
    }
    std::string p = path;
#ifdef _WIN32
    // A POSIX path handed over by ctest: wine shows the root as drive Z:.
    if (!p.empty() && p[0] == '/') p = "Z:" + p;
    for (char& c : p)
        if (c == '/') c = '\\';
#endif
    return lib->Load(p, error);
}

#ifdef _WIN32
std::string HostFile() {
    char folder[MAX_PATH] = {};
    SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, folder);
    return std::string(folder) + "\\HKHOST.INI";
}

void PrepareDocuments() {
    char folder[MAX_PATH] = {};
    SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, folder);
    CreateDirectoryA(folder, nullptr);
    RemovePath(HostFile());
}

void RemovePath(const std::string& path) {
    if (!DeleteFileA(path.c_str())) RemoveDirectoryA(path.c_str());
}

void MakeDirectory(const std::string& path) { CreateDirectoryA(path.c_str(), nullptr); }
#else
std::string HostFile() { return std::string(std::getenv("XDG_DOCUMENTS_DIR")) + "/HKHOST.INI"; }

void PrepareDocuments() {
    static std::string base;
    if (base.empty()) {
        char tmpl[] = "/tmp/hk-docs.XXXXXX";
        base = mkdtemp(tmpl);
    }
    static int n = 0;
    const std::string dir = base + "/" + std::to_string(++n);
    mkdir(dir.c_str(), 0700);
    setenv("XDG_DOCUMENTS_DIR", dir.c_str(), 1);
}

void RemovePath(const std::string& path) {
    if (unlink(path.c_str()) != 0) rmdir(path.c_str());
}

void MakeDirectory(const std::string& path) { mkdir(path.c_str(), 0700); }
#endif

void WriteFileBytes(const std::string& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
}

bool ReadFileBytes(const std::string& path, std::string* content) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    *content = s.str();
    return true;
}

}  // namespace hktest
