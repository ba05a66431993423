#include "command_line.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

#include "text_win32.h"
#endif

namespace hk {

Utf8CommandLine::Utf8CommandLine(int argc, char** argv) {
#ifdef _WIN32
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 0; wide != nullptr && i < count; ++i)
        args_.push_back(NarrowText(wide[i], kCodePageUtf8));
    LocalFree(wide);
    // An empty command line gives the program's path as its only argument;
    // should the call fail, the C runtime's arguments are all there is.
    if (wide == nullptr)
        args_.assign(argv, argv + argc);
#else
    args_.assign(argv, argv + argc);
#endif
    for (std::string& arg : args_)
        pointers_.push_back(arg.data());
    pointers_.push_back(nullptr);
}

}  // namespace hk
