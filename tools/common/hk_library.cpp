#include "hk_library.h"

#ifdef _WIN32
#include <windows.h>

#include "text_win32.h"
#else
#include <dlfcn.h>
#endif

namespace hk {

namespace {
void* Symbol(void* handle, const char* name) {
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
}
}  // namespace

bool HkLibrary::Load(const std::string& given, std::string* error) {
    Unload();
    std::string path = given;
#ifdef _WIN32
    // A POSIX path handed over from the Linux side: wine shows the root as Z:.
    if (!path.empty() && path[0] == '/')
        path = "Z:" + path;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    // hkcli hands over UTF-8; a path that is not valid UTF-8 came from the
    // ANSI code page (argv of the other tools) and is loaded as such.
    std::wstring wide;
    if (WidenExactText(path, &wide))
        handle = LoadLibraryW(wide.c_str());
    else
        handle = LoadLibraryA(path.c_str());
#else
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    if (handle == nullptr) {
        *error = "cannot load " + path;
        return false;
    }
    return Resolve(error);
}

#ifdef _WIN32
bool HkLibrary::LoadFullPath(const std::wstring& path, std::string* error) {
    Unload();
    // The library's own dependencies are looked for beside it first.
    handle = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (handle == nullptr) {
        *error = "cannot load the key library (system error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    return Resolve(error);
}
#endif

bool HkLibrary::Resolve(std::string* error) {
#define HK_RESOLVE(code, Enumerator, name, params, args)                            \
    hk_##name = reinterpret_cast<decltype(hk_##name)>(Symbol(handle, "hk_" #name)); \
    if (hk_##name == nullptr) {                                                     \
        *error = "missing export hk_" #name;                                        \
        return false;                                                               \
    }
    HK_ALL_OPERATIONS(HK_RESOLVE)
#undef HK_RESOLVE
    return true;
}

void HkLibrary::Unload() {
    if (handle == nullptr)
        return;
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
    handle = nullptr;
}

}  // namespace hk
