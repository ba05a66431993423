// Loads a key-access library at run time (dlopen / LoadLibrary) and resolves
// its 29 operations, so the same programs (tests, hkcli, the demo) use the .so
// natively and the DLL under wine.  Unloading and loading again gives the
// state of a fresh process.
#pragma once

#include <string>

#include "hkapi.h"
#include "operation_table.h"

namespace hk {

struct HkLibrary {
    // One pointer per export, typed by the public header's declaration.
#define HK_DECLARE(code, Enumerator, name, params, args) decltype(&::hk_##name) hk_##name = nullptr;
    HK_ALL_OPERATIONS(HK_DECLARE)
#undef HK_DECLARE

    // Loads the library at `path` (under wine a POSIX path is taken as one
    // below Z:); false (with `error` set) if it or one of the 29 names is
    // missing.
    bool Load(const std::string& path, std::string* error);
#ifdef _WIN32
    // Loads the library by its full path (a bare name would also be looked
    // for in the current folder and on PATH).
    bool LoadFullPath(const std::wstring& path, std::string* error);
#endif
    void Unload();
    ~HkLibrary() {
        Unload();
    }

    void* handle = nullptr;

private:
    bool Resolve(std::string* error);
};

}  // namespace hk
