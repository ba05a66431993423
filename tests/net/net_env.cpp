/*
 * Supplies the environment helpers declared in net_env.h: deadlines stretched by
 * HK_TEST_TIME_SCALE, loopback addresses under HK_TEST_NET, loading the library that HK_TEST_LIB
 * names, and small file helpers with Windows and POSIX variants. PrepareDocuments must run before
 * HostFile is used, because it fills the file-local path that HostFile returns.
 */
#include "net_env.h"

#include "documents.h"
#include "text_parse.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace hktest {

std::chrono::milliseconds Room(int seconds) {
    // An unset or unreadable scale is 1: the room is never shrunk below the plain one.
    const char* text = std::getenv("HK_TEST_TIME_SCALE");
    double scale = 1.0;
    if (text == nullptr || !hk::ParseNumber(text, 1.0, 1000.0, &scale))
        scale = 1.0;
    // Room(120) with a scale of 2.5 gives 300000 ms.
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000 * scale));
}

std::string Host(int n) {
    // Host(20) is HK_TEST_NET followed by ".20".
    return std::string(HK_TEST_NET) + "." + std::to_string(n);
}

bool LoadLibraryUnderTest(HkLibrary* lib, std::string* error) {
    const char* path = std::getenv("HK_TEST_LIB");
    if (path == nullptr) {
        *error = "HK_TEST_LIB is not set";
        return false;
    }
    return lib->Load(path, error);
}

namespace {
std::string g_host_file;
}  // namespace

std::string HostFile() {
    return g_host_file;
}

void PrepareDocuments() {
    g_host_file = PrepareHostFileFolder();
    // Removes any host file left behind, so each test starts without one.
    RemovePath(HostFile());
}

#ifdef _WIN32
void RemovePath(const std::string& path) {
    // When deleting a file fails, this tries to remove a folder, since a test may create a folder
    // under the host file's name.
    if (!DeleteFileA(path.c_str()))
        RemoveDirectoryA(path.c_str());
}

void MakeDirectory(const std::string& path) {
    CreateDirectoryA(path.c_str(), nullptr);
}
#else
void RemovePath(const std::string& path) {
    if (unlink(path.c_str()) != 0)
        rmdir(path.c_str());
}

void MakeDirectory(const std::string& path) {
    mkdir(path.c_str(), 0700);
}
#endif

void WriteFileBytes(const std::string& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
}

bool ReadFileBytes(const std::string& path, std::string* content) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::ostringstream s;
    s << f.rdbuf();
    *content = s.str();
    return true;
}

}  // namespace hktest
