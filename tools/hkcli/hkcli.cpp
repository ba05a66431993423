// hkcli: runs one operation of a key-access library from the command line.
//
//   hkcli [--library PATH] [--login-text TEXT] [--password PW] OPERATION ARGS...
//
// Logs in, runs the operation, logs out, and prints "result: <code> <meaning>"
// and, on success, "output: <text | hex:bytes | integer>".  Exit code 0 when
// every call returned 1, 1 when one did not, 2 for bad arguments, 3 when the
// library cannot be loaded.
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "hk_library.h"
#include "hk_version.h"
#include "operations.h"
#include "results.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

#include "text_win32.h"
#else
#include <unistd.h>

#include <climits>

#include "hid/hid_backend.h"
#include "key_config.h"
#endif

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoLibrary = 3;

#ifdef _WIN32
// Texts go to the key as UTF-8, as every binding of the kit sends them, so the
// arguments are taken from the wide command line rather than the code page's.
std::vector<std::string> Utf8Arguments() {
    std::vector<std::string> args;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 0; argv != nullptr && i < argc; ++i)
        args.push_back(hk::NarrowText(argv[i]));
    LocalFree(argv);
    return args;
}
#endif

// The network library of this build, in the folder of this program.
std::string DefaultLibrary() {
    std::string self;
#ifdef _WIN32
    wchar_t path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    self = hk::NarrowText(std::wstring_view(path, n < MAX_PATH ? n : 0));
    const char* name = sizeof(void*) == 8 ? "hkremote64.dll" : "hkremote32.dll";
    const std::string::size_type slash = self.find_last_of("\\/");
#else
    char path[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    self.assign(path, n > 0 ? static_cast<size_t>(n) : 0);
    const char* name = "libhkremote.so";
    const std::string::size_type slash = self.find_last_of('/');
#endif
    const std::string folder = slash == std::string::npos ? std::string() : self.substr(0, slash + 1);
#ifndef _WIN32
    // Installed, the program sits in bin/ and the library in lib/.
    const std::string installed = folder + HK_INSTALL_BIN_TO_LIB "/libhkremote.so." HK_SOVERSION;
    if (access((folder + name).c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0) {
        return installed;
    }
#endif
    return folder + name;
}

#ifndef _WIN32
// A library answers "no key found" also where a key is plugged in that this
// user may not open; hkcli asks the HID seam, as the library's search does,
// for an interface of the keys' vendor that this user may not open, and says
// so.  (The library matches product IDs too.)
std::string DeniedKeyNode() {
    void* list = hk::kHidBackend.open_list();
    std::string found, path;
    for (unsigned i = 0; list != nullptr && found.empty() && i < 256 && hk::kHidBackend.interface_path(list, i, &path);
         ++i) {
        uint16_t vendor = 0, product = 0;
        if (!path.empty() && hk::kHidBackend.access_denied(path, &vendor, &product) && vendor == hk::kKeyVendorId)
            found = path;
    }
    if (list != nullptr)
        hk::kHidBackend.close_list(list);
    return found;
}
#endif

// Says why a key that is there could not be used, where the system can tell.
void ExplainNoKey(int result) {
#ifndef _WIN32
    if (result != HK_ERR_NO_KEY)
        return;
    const std::string node = DeniedKeyNode();
    if (!node.empty())
        std::fprintf(stderr, "hkcli: %s\n", hk::DescribeDeniedKey(node).c_str());
#else
    (void)result;
#endif
}

int Usage(const std::string& message) {
    std::fprintf(stderr, "hkcli: %s\n", message.c_str());
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Outputs read from the key are UTF-8 too.
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> utf8 = Utf8Arguments();
    std::vector<char*> utf8_argv;
    for (std::string& a : utf8)
        utf8_argv.push_back(&a[0]);
    if (!utf8_argv.empty()) {
        argc = static_cast<int>(utf8_argv.size());
        argv = utf8_argv.data();
    }
#endif
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::printf("hkcli %s\n", HK_VERSION);
        return 0;
    }
    using hk::cli::Operation;
    CLI::App app{"Runs one operation of a key-access library: logs in, runs it, logs out.", "hkcli"};
    app.require_subcommand(0, 1);
    // Paths handed over from the Linux side start with "/", which CLI11 would
    // take for a Windows-style option.
    app.allow_windows_style_options(false);
    app.footer(
        "Byte arguments are hex:0a0b0c or plain text; DATA's length is the operation's length.\n"
        "Prints the result code and the output; exit code 0 on result 1, 1 on any other result,\n"
        "2 on bad arguments, 3 when the library cannot be loaded.");
    std::string library = DefaultLibrary();
    std::string login_text = "hkcli";
    std::string password;
    app.add_option("--library", library, "key-access library to load")->default_str(library);
    app.add_option("--login-text", login_text, "text sent with the login")->default_str(login_text);
    app.add_option("--password", password, "password that the operation presents (default empty)");
    // Answered before parsing (above); listed here for --help.
    app.add_flag("--version", "print the version and exit");

    const std::vector<Operation>& ops = hk::cli::Operations();
    std::vector<std::vector<std::string>> values(ops.size());
    std::vector<CLI::App*> commands;
    for (size_t i = 0; i < ops.size(); ++i) {
        const Operation& op = ops[i];
        const std::string synopsis = hk::cli::Synopsis(op);
        std::string description = (synopsis.empty() ? "" : synopsis + ": ") + op.summary;
        if (op.password)
            description += " [--password]";
        CLI::App* sub = app.add_subcommand(op.name, description);
        if (op.code == hk::kCmdSetId)
            sub->alias("set-id");
        // Options of hkcli may follow the operation, as in "read-block 1 1 20 --password PW".
        sub->fallthrough();
        values[i].resize(op.args.size());
        for (size_t a = 0; a < op.args.size(); ++a)
            sub->add_option(op.args[a].name, values[i][a])->required();
        commands.push_back(sub);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ExtrasError& e) {
        // Words left over before any operation: the first is not one.
        if (app.get_subcommands().empty() && !app.remaining().empty())
            return Usage("unknown operation \"" + app.remaining().front() + "\" (hkcli --help lists them)");
        app.exit(e);
        return kExitUsage;
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitUsage;
    }

    size_t chosen = 0;
    while (chosen < commands.size() && !commands[chosen]->parsed())
        ++chosen;
    if (chosen == commands.size())
        return Usage("no operation given (hkcli --help lists them)");
    const Operation& op = ops[chosen];
    hk::cli::Call call;
    call.password = password;
    call.login_text = login_text;
    std::string error;
    if (!hk::cli::ParseArgs(op, values[chosen], &call, &error) || !hk::cli::CheckPassword(password, &error))
        return Usage(error);

    hk::HkLibrary lib;
    if (!lib.Load(library, &error)) {
        std::fprintf(stderr, "hkcli: %s\n", error.c_str());
        return kExitNoLibrary;
    }

    const std::string name = op.name;
    // The login and logout operations are the first and last steps themselves.
    if (name != "login") {
        const int r = lib.hk_login(login_text.c_str());
        if (r != HK_OK) {
            std::printf("login: %s\n", hk::DescribeResult(r).c_str());
            ExplainNoKey(r);
            return kExitFailed;
        }
    }
    const int result = op.run(lib, call);
    std::printf("result: %s\n", hk::DescribeResult(result).c_str());
    ExplainNoKey(result);
    if (result == HK_OK && op.output != hk::cli::OutKind::kNone)
        std::printf("output: %s\n", hk::cli::FormatOutput(op, call).c_str());
    int status = result == HK_OK ? 0 : kExitFailed;
    const bool logged_in = name == "login" ? result == HK_OK : true;
    if (name != "logout" && logged_in) {
        const int r = lib.hk_logout();
        if (r != HK_OK) {
            std::printf("logout: %s\n", hk::DescribeResult(r).c_str());
            status = kExitFailed;
        }
    }
    return status;
}
