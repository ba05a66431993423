#include "service_win32.h"

#include <windows.h>

#include <aclapi.h>
#include <share.h>
#include <shlobj.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <streambuf>

#include "text_win32.h"

namespace hk::server {
namespace {

// A service registered by an older or newer hkserver is still recognised by
// this part of its command line; nothing else is ever removed.
const char kRunFlag[] = "--service";
const char kNameFlag[] = "--service-name";
const char kIfOursFlag[] = "--if-ours";
// A log larger than this at start is moved aside to NAME.log.1 (one old log kept).
constexpr long long kLogKeepBytes = 1 << 20;
// How long --remove-service waits for a running service to stop.
constexpr DWORD kStopWaitMs = 30000;

// The arguments are UTF-8 (taken from the wide command line), as are the
// log and the messages; the service manager gets them as UTF-16.
std::wstring Wide(const std::string& text) {
    return WidenText(text, kCodePageUtf8);
}

std::string Narrow(const std::wstring& text) {
    return NarrowText(text, kCodePageUtf8);
}

// The system's message for an error code, without its line break.
std::string ErrorText(DWORD error) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = text ? text : L"";
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return Narrow(message) + " (error " + std::to_string(error) + ")";
}

int Fail(const std::string& what) {
    std::cerr << "hkserver: " << what << "\n";
    return 1;
}

// One argument as the C runtime splits a command line back into argv.
std::wstring Quote(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        out.append(arg[i] == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        out.push_back(arg[i]);
    }
    out.push_back(L'"');
    return out;
}

std::wstring OwnPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring FullPath(const std::wstring& path) {
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return path;
    std::wstring full(n, L'\0');
    const DWORD m = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    full.resize(m);
    return full;
}

// A program's path as one file has one: in full, with long names for 8.3
// ones (when the file is there), for a comparison that ignores case.
std::wstring NormalPath(const std::wstring& path) {
    std::wstring full = FullPath(path);
    const DWORD n = GetLongPathNameW(full.c_str(), nullptr, 0);
    if (n > 0) {
        std::wstring long_path(n, L'\0');
        const DWORD m = GetLongPathNameW(full.c_str(), long_path.data(), n);
        if (m > 0 && m < n) {
            long_path.resize(m);
            full = long_path;
        }
    }
    return full;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// The program a service's command line starts: its first word, quoted or not.
std::wstring ProgramOf(const std::wstring& command) {
    if (!command.empty() && command[0] == L'"') {
        const size_t end = command.find(L'"', 1);
        return command.substr(1, end == std::wstring::npos ? std::wstring::npos : end - 1);
    }
    return command.substr(0, command.find(L' '));
}

// Server options whose value is a file: the service starts in the system
// folder, so a relative name is made full against the folder the install
// command was given in, whichever way the value was written.
const char* const kFileOptions[] = {"--virtual-key", "--login-text-file"};

// The service's arguments with every file option's value in full.
std::vector<std::wstring> AbsoluteFileArgs(const std::vector<char*>& server_args) {
    std::vector<std::wstring> out;
    for (size_t i = 1; i < server_args.size(); ++i) {
        const std::string arg = server_args[i];
        std::wstring value = Wide(arg);
        for (const char* option : kFileOptions) {
            const std::string joined = std::string(option) + "=";
            if (i > 1 && std::string(server_args[i - 1]) == option)
                value = FullPath(value);
            else if (arg.compare(0, joined.size(), joined) == 0)
                value = Wide(joined) + FullPath(Wide(arg.substr(joined.size())));
        }
        out.push_back(value);
    }
    return out;
}

// %ProgramData%\Tessaril\hkserver: the service's log, and a place for its
// virtual key images that the service's account may write to.
std::wstring DataFolder() {
    wchar_t base[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base)))
        return {};
    return std::wstring(base) + L"\\Tessaril\\hkserver";
}

std::wstring LogPath(const std::string& name) {
    return DataFolder() + L"\\" + Wide(name) + L".log";
}

bool MakeDataFolder() {
    const std::wstring folder = DataFolder();
    if (folder.empty())
        return false;
    const int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    return made == ERROR_SUCCESS || made == ERROR_ALREADY_EXISTS || made == ERROR_FILE_EXISTS;
}

// The service runs as LOCAL SERVICE, which may only read below
// %ProgramData%; its own folder is made writable for it (files and folders
// inherit the right).
bool GrantServiceAccount(const std::wstring& folder) {
    BYTE sid_bytes[SECURITY_MAX_SID_SIZE];
    DWORD sid_size = sizeof sid_bytes;
    if (!CreateWellKnownSid(WinLocalServiceSid, nullptr, sid_bytes, &sid_size))
        return false;
    PACL old_acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old_acl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    EXPLICIT_ACCESSW access = {};
    access.grfAccessPermissions = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
    access.grfAccessMode = GRANT_ACCESS;
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    access.Trustee.ptstrName = reinterpret_cast<wchar_t*>(sid_bytes);
    PACL new_acl = nullptr;
    bool ok = SetEntriesInAclW(1, &access, old_acl, &new_acl) == ERROR_SUCCESS;
    if (ok)
        ok = SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                   nullptr, nullptr, new_acl, nullptr) == ERROR_SUCCESS;
    LocalFree(new_acl);
    LocalFree(descriptor);
    return ok;
}

// Service Control Manager handles, closed on every path.
struct ScHandle {
    explicit ScHandle(SC_HANDLE h) : handle(h) {}
    ~ScHandle() {
        if (handle != nullptr)
            CloseServiceHandle(handle);
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    SC_HANDLE handle;
};

int Install(const std::string& name, const std::vector<char*>& server_args) {
    std::wstring command = Quote(OwnPath()) + L" " + Wide(kRunFlag) + L" " + Wide(kNameFlag) + L" " + Quote(Wide(name));
    for (const std::wstring& arg : AbsoluteFileArgs(server_args))
        command += L" " + Quote(arg);
    ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (scm.handle == nullptr)
        return Fail("cannot open the Service Control Manager: " + ErrorText(GetLastError()) +
                    "; an administrator registers services");
    const std::wstring display =
        name == "hkserver" ? L"Tessaril key server" : L"Tessaril key server (" + Wide(name) + L")";
    ScHandle service(CreateServiceW(scm.handle, Wide(name).c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                    SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                    command.c_str(), nullptr, nullptr, nullptr, L"NT AUTHORITY\\LocalService", L""));
    if (service.handle == nullptr) {
        const DWORD error = GetLastError();
        if (error == ERROR_SERVICE_EXISTS)
            return Fail("a service named " + name + " exists already; remove it first (--remove-service)");
        return Fail("cannot register the service " + name + ": " + ErrorText(error));
    }
    // Best effort from here on: the service is registered and works without these.
    std::wstring description =
        L"Serves the USB key attached to this machine to the Tessaril key-access libraries over TCP.";
    SERVICE_DESCRIPTIONW about = {description.data()};
    ChangeServiceConfig2W(service.handle, SERVICE_CONFIG_DESCRIPTION, &about);
    // Restarted after a failure, as the systemd unit does on Linux; a server
    // that ends with an error (its port taken, say) counts as failed too.
    SC_ACTION restart[3] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 30000}};
    SERVICE_FAILURE_ACTIONSW failure = {};
    failure.dwResetPeriod = 24 * 3600;
    failure.cActions = 3;
    failure.lpsaActions = restart;
    ChangeServiceConfig2W(service.handle, SERVICE_CONFIG_FAILURE_ACTIONS, &failure);
    SERVICE_FAILURE_ACTIONS_FLAG on_error = {TRUE};
    ChangeServiceConfig2W(service.handle, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &on_error);
    // Late in the machine's start, when its network addresses are there.
    SERVICE_DELAYED_AUTO_START_INFO delayed = {TRUE};
    ChangeServiceConfig2W(service.handle, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed);

    const std::wstring folder = DataFolder();
    if (!MakeDataFolder() || !GrantServiceAccount(folder))
        std::cerr << "hkserver: note: could not make " << Narrow(folder)
                  << " writable for LOCAL SERVICE; the service may be unable to write its log there\n";
    std::cout << "hkserver: registered the service " << name << " (starts with the machine, as LOCAL SERVICE):\n  "
              << Narrow(command) << "\nStart it now with: sc start " << name << "\nIts log: " << Narrow(LogPath(name))
              << "\n";
    return 0;
}

// Whose a registered service is.  Only a service that --install-service
// wrote for this name and whose program is this very hkserver.exe is
// removed: another hkserver.exe's service (an admin's production server in
// a folder of its own) is left running when the kit that holds this one goes.
enum class Owner { kNotHkserver, kOtherProgram, kThisProgram };

Owner OwnerOf(SC_HANDLE service, const std::string& name, std::wstring* program) {
    DWORD needed = 0;
    QueryServiceConfigW(service, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (needed == 0 || !QueryServiceConfigW(service, config, needed, &needed) || config->lpBinaryPathName == nullptr)
        return Owner::kNotHkserver;
    const std::wstring command = config->lpBinaryPathName;
    if (command.find(L" " + Wide(kRunFlag) + L" " + Wide(kNameFlag) + L" " + Quote(Wide(name))) == std::wstring::npos)
        return Owner::kNotHkserver;
    *program = NormalPath(ProgramOf(command));
    return SamePath(*program, NormalPath(OwnPath())) ? Owner::kThisProgram : Owner::kOtherProgram;
}

// A service left alone: an error for the admin's --remove-service, a note
// (exit code 0) for the kit's uninstall (--if-ours).  The note goes to the
// service's log too, where an admin looks for what happened to it.
void NoteInLog(const std::string& name, const std::string& line);

int LeftAlone(const std::string& name, bool if_ours, const std::string& why) {
    const std::string line = "the service " + name + " " + why + "; left alone";
    if (!if_ours)
        return Fail(line);
    std::cout << "hkserver: " << line << "\n";
    NoteInLog(name, "hkserver: " + line + " (by " + Narrow(OwnPath()) + " --remove-service --if-ours)");
    return 0;
}

int Remove(const std::string& name, bool if_ours) {
    ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (scm.handle == nullptr)
        return Fail("cannot open the Service Control Manager: " + ErrorText(GetLastError()));
    ScHandle service(OpenServiceW(scm.handle, Wide(name).c_str(),
                                  SERVICE_STOP | SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG | DELETE));
    if (service.handle == nullptr) {
        const DWORD error = GetLastError();
        if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
            if (if_ours) {
                std::cout << "hkserver: there is no service named " << name << "; nothing to remove\n";
                return 0;
            }
            return Fail("there is no service named " + name);
        }
        return Fail("cannot open the service " + name + ": " + ErrorText(error));
    }
    std::wstring program;
    switch (OwnerOf(service.handle, name, &program)) {
        case Owner::kNotHkserver:
            return LeftAlone(name, if_ours, "was not registered by hkserver --install-service");
        case Owner::kOtherProgram:
            return LeftAlone(name, if_ours,
                             "runs " + Narrow(program) + ", not this hkserver.exe (" + Narrow(OwnPath()) +
                                 "); that program's --remove-service removes it");
        case Owner::kThisProgram:
            break;
    }
    SERVICE_STATUS status = {};
    if (QueryServiceStatus(service.handle, &status) && status.dwCurrentState != SERVICE_STOPPED) {
        std::cout << "hkserver: stopping the service " << name << "\n";
        ControlService(service.handle, SERVICE_CONTROL_STOP, &status);
        const DWORD start = GetTickCount();
        while (QueryServiceStatus(service.handle, &status) && status.dwCurrentState != SERVICE_STOPPED &&
               GetTickCount() - start < kStopWaitMs)
            Sleep(200);
        if (status.dwCurrentState != SERVICE_STOPPED)
            std::cerr << "hkserver: the service " << name << " has not stopped; it is removed once it has\n";
    }
    if (!DeleteService(service.handle))
        return Fail("cannot remove the service " + name + ": " + ErrorText(GetLastError()));
    std::cout << "hkserver: removed the service " << name << " (its log stays in " << Narrow(DataFolder()) << ")\n";
    return 0;
}

void NoteInLog(const std::string& name, const std::string& line) {
    if (!MakeDataFolder())
        return;
    FILE* file = _wfsopen(LogPath(name).c_str(), L"a", _SH_DENYNO);
    if (file == nullptr)
        return;
    SYSTEMTIME t;
    GetLocalTime(&t);
    std::fprintf(file, "%04u-%02u-%02u %02u:%02u:%02u %s\n", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                 line.c_str());
    std::fclose(file);
}

// The server's log lines (std::cerr) go to the service's log file, each
// with the local time in front, and to what std::cerr was before (nothing
// under the service manager; the console when --service is typed there).
// The last line is kept: it says why a start failed.
class LogFile : public std::streambuf {
public:
    LogFile(FILE* file, std::streambuf* also) : file_(file), also_(also) {}

    // Under the service manager there is no console to echo to.
    void StopEcho() {
        std::lock_guard<std::mutex> lock(mutex_);
        also_ = nullptr;
    }

    std::string LastLine() {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_line_;
    }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        std::lock_guard<std::mutex> lock(mutex_);
        if (line_start_) {
            SYSTEMTIME t;
            GetLocalTime(&t);
            std::fprintf(file_, "%04u-%02u-%02u %02u:%02u:%02u ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                         t.wSecond);
        }
        std::fputc(c, file_);
        if (also_ != nullptr)
            also_->sputc(static_cast<char>(c));
        line_start_ = c == '\n';
        if (line_start_) {
            last_line_ = line_;
            line_.clear();
        } else {
            line_.push_back(static_cast<char>(c));
        }
        return c;
    }
    int sync() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (also_ != nullptr)
            also_->pubsync();
        return std::fflush(file_) == 0 ? 0 : -1;
    }

private:
    FILE* file_;
    std::streambuf* also_;
    std::mutex mutex_;
    bool line_start_ = true;
    std::string line_;
    std::string last_line_;
};
LogFile* g_log = nullptr;

// What the running service shares between the SCM's threads: the service's
// own thread (ServiceMain) and the dispatcher's (Control).
struct RunningService {
    std::string name;
    bool running = false;  // reported SERVICE_RUNNING once
    bool console = false;  // --service typed in a console, not the SCM's start
    ServerOptions* options = nullptr;
    std::function<int()> serve;
    SERVICE_STATUS_HANDLE handle = nullptr;
    std::mutex mutex;
    SERVICE_STATUS status = {};
};
RunningService g_service;

void Report(DWORD state, DWORD exit_code = 0) {
    std::lock_guard<std::mutex> lock(g_service.mutex);
    SERVICE_STATUS& s = g_service.status;
    if (s.dwCurrentState == SERVICE_STOPPED)
        return;  // a late stop request never revives a stopped service
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = state;
    if (state == SERVICE_RUNNING)
        g_service.running = true;
    // Stop and shutdown are taken only once the server honours them.
    s.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    s.dwWin32ExitCode = exit_code == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    s.dwServiceSpecificExitCode = exit_code;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    s.dwCheckPoint = pending ? s.dwCheckPoint + 1 : 0;
    // A stop waits for the request with the key, which is answered within
    // the server's reply deadline.
    s.dwWaitHint = pending ? 15000 : 0;
    SetServiceStatus(g_service.handle, &s);
}

DWORD WINAPI Control(DWORD control, DWORD, void*, void*) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            std::cerr << "hkserver: service " << g_service.name
                      << (control == SERVICE_CONTROL_STOP ? ": stop requested" : ": the machine shuts down")
                      << std::endl;
            Report(SERVICE_STOP_PENDING);
            // The same orderly stop as a console's Ctrl+C or a SIGTERM: the
            // server's signal set sees it, answers the request that is with
            // the key, closes every connection and lets the server return.
            std::raise(SIGTERM);
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// Sends std::cerr (and the C runtime's stderr) to the service's log file,
// from the start of the process, so a file option that cannot be read is in
// the log.  Returns false when the file cannot be opened; the server then
// runs with its messages lost rather than not at all.
bool OpenLog(const std::string& name) {
    MakeDataFolder();
    const std::wstring path = LogPath(name);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) &&
        ((static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) > kLogKeepBytes)
        MoveFileExW(path.c_str(), (path + L".1").c_str(), MOVEFILE_REPLACE_EXISTING);
    // Shared, so an admin can read the log while the service writes it.
    FILE* file = _wfsopen(path.c_str(), L"a", _SH_DENYNO);
    if (file == nullptr)
        return false;
    static LogFile log(file, std::cerr.rdbuf());
    g_log = &log;
    std::cerr.rdbuf(&log);
    return true;
}

// Once the service manager has started the service: anything written with
// the C runtime goes to the log file too.
void LogOnlyToFile(const std::string& name) {
    if (g_log == nullptr)
        return;
    g_log->StopEcho();
    _wfreopen(LogPath(name).c_str(), L"a", stderr);
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
    g_service.handle = RegisterServiceCtrlHandlerExW(Wide(g_service.name).c_str(), Control, nullptr);
    if (g_service.handle == nullptr)
        return;
    Report(SERVICE_START_PENDING);
    LogOnlyToFile(g_service.name);
    std::cerr << "hkserver: service " << g_service.name << " starting (process " << GetCurrentProcessId() << ")"
              << std::endl;
    g_service.options->on_listening = [] { Report(SERVICE_RUNNING); };
    const int code = g_service.serve();
    std::cerr << "hkserver: service " << g_service.name << " stopped, exit code " << code << std::endl;
    Report(SERVICE_STOPPED, static_cast<DWORD>(code));
}

int Run(const std::string& name, ServerOptions* options, const std::function<int()>& serve) {
    g_service.name = name;
    g_service.options = options;
    g_service.serve = serve;
    std::wstring wide_name = Wide(name);
    SERVICE_TABLE_ENTRYW table[] = {{wide_name.data(), ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        const DWORD error = GetLastError();
        if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
            g_service.console = true;
            std::cerr << "hkserver: " << kRunFlag
                      << " is the Service Control Manager's way to start the server; in a console run it without\n";
            return 2;
        }
        return Fail("cannot run as the service " + name + ": " + ErrorText(error));
    }
    return static_cast<int>(g_service.status.dwServiceSpecificExitCode);
}

// A service that ends before it ran (a file option it cannot read, say)
// leaves the reason, its log's last line, in the Windows event log as well:
// the service manager itself only says that it stopped.
void ReportFailedStart() {
    if (g_service.running || g_service.console || g_log == nullptr)
        return;
    const std::string line = g_log->LastLine();
    if (line.empty())
        return;
    HANDLE source = RegisterEventSourceW(nullptr, Wide(g_service.name).c_str());
    if (source == nullptr)
        return;
    const std::wstring text = Wide(line);
    const wchar_t* strings[] = {text.c_str()};
    ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

bool GoodName(const std::string& name) {
    return !name.empty() && name.size() <= 200 && name.find_first_of("/\\\"") == std::string::npos;
}

}  // namespace

bool TakeServiceOptions(int argc, char** argv, ServiceCommand* command, std::vector<char*>* rest, std::string* error) {
    rest->assign(argv, argv + (argc > 0 ? 1 : 0));
    bool named = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        ServiceAction action = ServiceAction::kNone;
        if (arg == "--install-service")
            action = ServiceAction::kInstall;
        else if (arg == "--remove-service")
            action = ServiceAction::kRemove;
        else if (arg == kRunFlag)
            action = ServiceAction::kRun;
        if (action != ServiceAction::kNone) {
            if (command->action != ServiceAction::kNone && command->action != action) {
                *error = "--install-service, --remove-service and --service exclude one another";
                return false;
            }
            command->action = action;
        } else if (arg == kIfOursFlag) {
            command->if_ours = true;
        } else if (arg == kNameFlag) {
            if (i + 1 >= argc || !GoodName(argv[i + 1])) {
                *error = std::string(kNameFlag) + " needs a name without / \\ or \"";
                return false;
            }
            command->name = argv[++i];
            named = true;
        } else {
            rest->push_back(argv[i]);
        }
    }
    if (named && command->action == ServiceAction::kNone) {
        *error = std::string(kNameFlag) + " goes with --install-service or --remove-service";
        return false;
    }
    if (command->if_ours && command->action != ServiceAction::kRemove) {
        *error = std::string(kIfOursFlag) + " goes with --remove-service";
        return false;
    }
    if (command->action == ServiceAction::kRun) {
        g_service.name = command->name;
        OpenLog(command->name);
        std::atexit(ReportFailedStart);
    }
    return true;
}

int RunServiceCommand(const ServiceCommand& command,
                      const std::vector<char*>& server_args,
                      ServerOptions* options,
                      const std::function<int()>& serve) {
    switch (command.action) {
        case ServiceAction::kInstall:
            return Install(command.name, server_args);
        case ServiceAction::kRemove:
            if (server_args.size() > 1) {
                std::cerr << "hkserver: --remove-service takes no server options\n";
                return 2;
            }
            return Remove(command.name, command.if_ours);
        case ServiceAction::kRun:
            return Run(command.name, options, serve);
        case ServiceAction::kNone:
            break;
    }
    return serve();
}

}  // namespace hk::server
