// hk_kernel_table: runs a table of hkcli calls through one key-access library
// in one process, for the kernel test's Windows tables (a wine process costs
// seconds under emulation, so one per call would not fit the test's time).
//
//   hk_kernel_table LIBRARY TABLE RESULTS
//
// TABLE holds one call per line, its words separated by tabs, as hkcli takes
// them ("--password PW" and "--login-text TEXT" before the operation).  Each
// call logs in, runs the operation and logs out as hkcli does, and appends to
// RESULTS what hkcli would print for it, then a line "@@ SECONDS" with the
// time the call took.  Lines starting with "@" drive the test between calls:
// "@mark FILE" creates FILE, "@wait FILE" waits (at most 120 s) until FILE
// exists, "@key VID" waits (at most 120 s) until the system lists a HID
// interface of that vendor (hex, as in the device path), "@nokey VID" until it
// lists none: wine's HID bus takes its time to see a key come and go.  Exit code 0 when the table ran (whatever the
// results), 2 for a bad table, 3 when the library cannot be loaded.
#include <windows.h>
// windows.h first: setupapi.h relies on its types.
#include <setupapi.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "hk_library.h"
#include "operations.h"
#include "results.h"

namespace {

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> words;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        words.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return words;
        start = tab + 1;
    }
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The HID device interface class (GUID_DEVINTERFACE_HID).
const GUID kHidInterfaces = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// Whether a present HID interface's path names this vendor ("vid_0925").
bool VendorListed(const std::string& vid) {
    const HDEVINFO set = SetupDiGetClassDevsA(&kHidInterfaces, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return false;
    std::string want = "vid_" + vid;
    bool found = false;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD i = 0; !found && SetupDiEnumDeviceInterfaces(set, nullptr, &kHidInterfaces, i, &data); ++i) {
        char storage[1024] = {};
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage);
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof storage, nullptr, nullptr))
            continue;
        std::string path = detail->DevicePath;
        for (char& c : path)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        found = path.find(want) != std::string::npos;
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

// One call as hkcli makes it; what hkcli would print goes to `out`.
std::string RunCall(const hk::HkLibrary& lib, std::vector<std::string> words) {
    hk::cli::Call call;
    call.login_text = "hkcli";
    while (words.size() >= 2 && (words[0] == "--password" || words[0] == "--login-text")) {
        (words[0] == "--password" ? call.password : call.login_text) = words[1];
        words.erase(words.begin(), words.begin() + 2);
    }
    const hk::cli::Operation* op = words.empty() ? nullptr : hk::cli::FindOperation(words[0]);
    if (op == nullptr)
        return "hkcli: unknown operation\n";
    std::string error;
    const std::vector<std::string> values(words.begin() + 1, words.end());
    if (!hk::cli::ParseArgs(*op, values, &call, &error) || !hk::cli::CheckPassword(call.password, &error))
        return "hkcli: " + error + "\n";
    std::string out;
    if (op->name != "login") {
        const int r = lib.hk_login(call.login_text.c_str());
        if (r != HK_OK)
            return "login: " + hk::DescribeResult(r) + "\n";
    }
    const int result = op->run(lib, call);
    out += "result: " + hk::DescribeResult(result) + "\n";
    if (result == HK_OK && op->output != hk::cli::OutKind::kNone)
        out += "output: " + hk::cli::FormatOutput(*op, call) + "\n";
    const bool logged_in = op->name == "login" ? result == HK_OK : true;
    if (op->name != "logout" && logged_in) {
        const int r = lib.hk_logout();
        if (r != HK_OK)
            out += "logout: " + hk::DescribeResult(r) + "\n";
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: hk_kernel_table LIBRARY TABLE RESULTS\n");
        return 2;
    }
    FILE* table = std::fopen(argv[2], "rb");
    if (table == nullptr) {
        std::fprintf(stderr, "hk_kernel_table: cannot read %s\n", argv[2]);
        return 2;
    }
    std::vector<std::string> lines;
    char buffer[2048];
    while (std::fgets(buffer, sizeof buffer, table) != nullptr) {
        std::string line = buffer;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    std::fclose(table);
    // Binary: the results are compared byte for byte with hkcli's on Linux.
    FILE* results = std::fopen(argv[3], "wb");
    if (results == nullptr) {
        std::fprintf(stderr, "hk_kernel_table: cannot write %s\n", argv[3]);
        return 2;
    }
    hk::HkLibrary lib;
    std::string error;
    if (!lib.Load(argv[1], &error)) {
        std::fprintf(stderr, "hk_kernel_table: %s\n", error.c_str());
        return 3;
    }
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    for (const std::string& line : lines) {
        if (line.rfind("@mark ", 0) == 0) {
            if (FILE* f = std::fopen(line.substr(6).c_str(), "wb"))
                std::fclose(f);
            continue;
        }
        if (line.rfind("@key ", 0) == 0 || line.rfind("@nokey ", 0) == 0) {
            const bool want = line[1] == 'k';
            const std::string vid = line.substr(want ? 5 : 7);
            const ULONGLONG deadline = GetTickCount64() + 120000;
            while (VendorListed(vid) != want && GetTickCount64() < deadline)
                Sleep(100);
            continue;
        }
        if (line.rfind("@wait ", 0) == 0) {
            const std::string path = line.substr(6);
            const ULONGLONG deadline = GetTickCount64() + 120000;
            while (!Exists(path) && GetTickCount64() < deadline)
                Sleep(100);
            continue;
        }
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        const std::string out = RunCall(lib, Split(line));
        QueryPerformanceCounter(&end);
        const double seconds = static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart;
        std::fprintf(results, "%s@@ %.3f\n", out.c_str(), seconds);
        std::fflush(results);
    }
    std::fclose(results);
    return 0;
}
