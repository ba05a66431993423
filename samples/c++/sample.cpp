// Tessaril key access from C++: log in, read the key's model, ID and counter,
// write a data block and read it back, show what a wrong password gives, log
// out.
//
//   sample [READ-PASSWORD [WRITE-PASSWORD [LOGIN-TEXT]]]
//
// The program links the key-access library through its import library.
// Which library: the network library (hkremote32/hkremote64, libhkremote.so:
// the key sits at a key server) or the hybrid library (hkhybrid32/hkhybrid64,
// libhkhybrid.so: a key server first, else a key on this machine).  To switch,
// set HkLibrary in SAMPLE.VCXPROJ (Visual Studio) or HK_LIBRARY in
// CMakeLists.txt (CMake) to hkhybrid; the source stays the same.
//
// The default passwords are empty, as on a fresh key; an argument given as ""
// is an empty password too.  Texts go to the library as UTF-8, as from every
// binding of the kit: on Windows the arguments are taken from the wide
// command line and converted, since main() gets them in the ANSI code page.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#endif

#include "hkapi.h"

namespace {

const char kLoginText[] = "sample";
const char kReadPassword[] = "";  // a fresh key's passwords are empty
const char kWritePassword[] = "";
const char kWrongPassword[] = "not-it";  // shows the result of a wrong password

const int kBlock = 2;  // data block 2, bytes 1..100
const char kBlockText[] = "Tessaril sample";

// The meaning of a result code, as hkcli prints it.
const char* Meaning(int code) {
    switch (code) {
        case HK_OK:
            return "success";
        case HK_ERR_RANGE:
            return "argument out of range, or not served for this key";
        case HK_ERR_NO_KEY:
            return "no key found";
        case HK_ERR_TIMEOUT:
            return "the key did not answer";
        case HK_ERR_PASSWORD:
            return "wrong password";
        case HK_ERR_NOT_AVAIL:
            return "not available on this key";
        case HK_ERR_WRITE:
            return "writing to the key failed";
        case HK_ERR_REFUSED:
            return "refused by the key server";
        case HK_ERR_NO_CONN:
            return "no connection to the key server";
        case HK_ERR_NO_ANSWER:
            return "no answer from the key server";
        case HK_ERR_NOT_LOGGED:
            return "not logged in";
    }
    return "result of the key server";
}

// Prints "step: code meaning" for a failed call; true when it succeeded.
bool Check(const char* step, int code) {
    if (code == HK_OK)
        return true;
    std::printf("%s: %d %s\n", step, code, Meaning(code));
    return false;
}

// Everything between login and logout; false when a call failed.
bool UseKey(const char* read_pw, const char* write_pw) {
    char text[HK_MAX_OUTPUT];  // any text output fits 513 bytes
    if (!Check("model", hk_get_model(text)))
        return false;
    std::printf("model: %s\n", text);
    if (!Check("id", hk_get_id(text, read_pw)))
        return false;
    std::printf("id: %s\n", text);
    int count = 0;
    if (!Check("counter", hk_get_count(&count, read_pw)))
        return false;
    std::printf("counter: %d\n", count);

    const int length = static_cast<int>(std::strlen(kBlockText));
    const unsigned char* data = reinterpret_cast<const unsigned char*>(kBlockText);
    if (!Check("block written", hk_write_block(data, write_pw, kBlock, 1, length)))
        return false;
    std::printf("block written: %d bytes\n", length);
    unsigned char back[sizeof kBlockText] = {};  // `length` bytes, and a terminator for printing
    if (!Check("block read", hk_read_block(back, read_pw, kBlock, 1, length)))
        return false;
    std::printf("block read: %s\n", reinterpret_cast<const char*>(back));

    const int r = hk_get_id(text, kWrongPassword);
    std::printf("wrong password: %d %s\n", r, r == HK_OK ? "accepted" : Meaning(r));
    return r != HK_OK;
}

// The program's arguments as UTF-8.
std::vector<std::string> Utf8Arguments(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 0; wide != nullptr && i < count; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(size > 0 ? size : 1, '\0');
        if (size > 0)
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &arg[0], size, nullptr, nullptr);
        arg.resize(std::strlen(arg.c_str()));
        args.push_back(arg);
    }
    LocalFree(wide);
    // The console shows what the program prints as UTF-8.
    SetConsoleOutputCP(CP_UTF8);
    return args;
#else
    return std::vector<std::string>(argv, argv + argc);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = Utf8Arguments(argc, argv);
    const char* read_pw = args.size() > 1 ? args[1].c_str() : kReadPassword;
    const char* write_pw = args.size() > 2 ? args[2].c_str() : kWritePassword;
    const char* login_text = args.size() > 3 ? args[3].c_str() : kLoginText;

    // Fails when no key server answers (network library), or when neither a
    // server nor a key on this machine does (hybrid library).
    const int login = hk_login(login_text);
    std::printf("login: %d %s\n", login, Meaning(login));
    if (login != HK_OK)
        return 1;

    const bool ok = UseKey(read_pw, write_pw);
    const int logout = hk_logout();
    std::printf("logout: %d %s\n", logout, Meaning(logout));
    return ok && logout == HK_OK ? 0 : 1;
}
